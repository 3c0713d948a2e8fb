// The display variables the web view's helper processes start with. The window opens the
// display named on the command line (--display) or in the environment, but WebKit's web
// content process reads only the environment: it must name the display the window opened.
// Also the display a start-up failure names when the window cannot open it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvin::startup {

enum class DisplayBackend { X11, Wayland, Other };

// One change of the process environment: set `name` to `value`, or remove it when no value.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;

  bool operator==(const EnvChange&) const = default;
};

// The display variables as the process holds them (nullopt: not set).
struct DisplayEnv {
  std::optional<std::string> display;          // DISPLAY
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
};

// The changes that make the environment name the display the window opened, `opened` being
// its name as GDK reports it. An X11 display: DISPLAY names it, and WAYLAND_DISPLAY is
// removed (a helper process would otherwise prefer that Wayland session to it). A Wayland
// display: WAYLAND_DISPLAY names it. Nothing for another backend or an empty name.
std::vector<EnvChange> display_env_changes(DisplayBackend backend, std::string_view opened, const DisplayEnv& current);

// The environment's display variables now.
DisplayEnv current_display_env();

// The display the window was asked to open, as a start-up failure names it: `named`, the one on
// the command line (--display), else DISPLAY, else WAYLAND_DISPLAY; the first that is not empty,
// or an empty name when none is.
std::string requested_display(std::string_view named, const DisplayEnv& env);

// Applies the changes to the process environment (setenv, unsetenv). The shell applies only
// display_env_changes' changes, which touch DISPLAY and WAYLAND_DISPLAY alone, and does so
// before the web view's processes start (they inherit the environment when the main thread
// starts them later). Other threads may exist by then: under Xvfb a JavaScriptCore thread does.
void apply_env_changes(const std::vector<EnvChange>& changes);

}  // namespace palvin::startup
