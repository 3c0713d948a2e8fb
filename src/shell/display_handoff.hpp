// Hands the display the window opened to the web view's processes.
#pragma once

namespace palvin::shell {

// WebKit starts its web content process with the environment of this process, and that
// process opens the display the environment names, not the one given by --display: after
// gtk_init, the environment is made to name the display GTK opened. Only DISPLAY and
// WAYLAND_DISPLAY change. Call it on the main thread after gtk_init and before the web view is
// made, so before any web process starts; other threads may already run (under Xvfb a
// JavaScriptCore thread does).
void hand_display_to_web_view();

}  // namespace palvin::shell
