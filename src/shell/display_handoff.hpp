// Hands the display the window opened to the web view's processes.
#pragma once

namespace palvin::shell {

// WebKit starts its web content process with the environment of this process, and that
// process opens the display the environment names, not the one given by --display: after
// gtk_init, the environment is made to name the display GTK opened. Call it on the main
// thread before the event loop, the runtime or the web view start a thread or a process.
void hand_display_to_web_view();

}  // namespace palvin::shell
