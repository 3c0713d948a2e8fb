// Hands the display the window opened to the web view's processes. The X11 headers define
// names (None, Status, ...) that clash with the project's own, so they stay in this file.
#include "shell/display_handoff.hpp"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "core/logging.hpp"
#include "startup/display_env.hpp"

namespace palvin::shell {
namespace {

constexpr const char* kTarget = "palvin_audit_lib::shell";

startup::DisplayBackend backend_of(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return startup::DisplayBackend::X11;
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return startup::DisplayBackend::Wayland;
#endif
  return startup::DisplayBackend::Other;
}

}  // namespace

void hand_display_to_web_view() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  const char* name = gdk_display_get_name(display);
  const auto changes =
      startup::display_env_changes(backend_of(display), name ? name : "", startup::current_display_env());
  for (const auto& change : changes) {
    PALVIN_LOG_DEBUG(kTarget, "{} for the web view: {}", change.name, change.value.value_or("(removed)"));
  }
  startup::apply_env_changes(changes);
}

}  // namespace palvin::shell
