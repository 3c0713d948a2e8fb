// The display variables handed to the web view's processes: they name the display the window
// opened, whatever the environment held before. And the display a start-up failure names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "startup/display_env.hpp"

namespace palvin::startup {
namespace {

using Changes = std::vector<EnvChange>;

TEST(DisplayEnv, ChangesNameTheOpenedDisplay) {
  struct Case {
    const char* name;
    DisplayBackend backend;
    const char* opened;
    DisplayEnv current;
    Changes want;
  };
  const std::vector<Case> cases = {
      {"X11 named on the command line, no DISPLAY", DisplayBackend::X11, ":96", {}, {{"DISPLAY", ":96"}}},
      {"X11 named over another DISPLAY", DisplayBackend::X11, ":96", {":0", std::nullopt}, {{"DISPLAY", ":96"}}},
      {"X11 as the environment says", DisplayBackend::X11, ":0", {":0", std::nullopt}, {}},
      {"X11 with a display number and screen", DisplayBackend::X11, "host:10.0", {}, {{"DISPLAY", "host:10.0"}}},
      {"X11 beside a Wayland session", DisplayBackend::X11, ":1", {":1", "wayland-0"},
       {{"WAYLAND_DISPLAY", std::nullopt}}},
      {"X11 named in a Wayland session", DisplayBackend::X11, ":1", {std::nullopt, "wayland-0"},
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {"Wayland as the environment says", DisplayBackend::Wayland, "wayland-0", {":0", "wayland-0"}, {}},
      {"Wayland named on the command line", DisplayBackend::Wayland, "wayland-1", {":0", "wayland-0"},
       {{"WAYLAND_DISPLAY", "wayland-1"}}},
      {"Wayland without WAYLAND_DISPLAY", DisplayBackend::Wayland, "wayland-0", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}},
      {"another backend", DisplayBackend::Other, "broadway", {}, {}},
      {"no name", DisplayBackend::X11, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_env_changes(c.backend, c.opened, c.current), c.want);
  }
}

TEST(DisplayEnv, RequestedDisplayIsTheNamedElseTheEnvironments) {
  struct Case {
    const char* name;
    const char* named;
    DisplayEnv env;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"named over both variables", ":96", {":0", "wayland-0"}, ":96"},
      {"DISPLAY over WAYLAND_DISPLAY", "", {":0", "wayland-0"}, ":0"},
      {"WAYLAND_DISPLAY alone", "", {std::nullopt, "palvin-no-such-socket"}, "palvin-no-such-socket"},
      {"WAYLAND_DISPLAY beside an empty DISPLAY", "", {"", "wayland-1"}, "wayland-1"},
      {"a Wayland socket path", "", {std::nullopt, "/run/user/1000/wayland-0"}, "/run/user/1000/wayland-0"},
      {"none", "", {}, ""},
      {"both empty", "", {"", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requested_display(c.named, c.env), c.want);
  }
}

TEST(DisplayEnv, AppliedChangesAreWhatTheEnvironmentReads) {
  const DisplayEnv before = current_display_env();
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  ::unsetenv("DISPLAY");
  const Changes changes = display_env_changes(DisplayBackend::X11, ":96", current_display_env());
  apply_env_changes(changes);
  const DisplayEnv after = current_display_env();
  EXPECT_EQ(after.display, ":96");
  EXPECT_EQ(after.wayland_display, std::nullopt);
  EXPECT_TRUE(display_env_changes(DisplayBackend::X11, ":96", after).empty());

  // The test's own environment as it was.
  apply_env_changes({{"DISPLAY", before.display}, {"WAYLAND_DISPLAY", before.wayland_display}});
}

}  // namespace
}  // namespace palvin::startup
