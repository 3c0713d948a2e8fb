// Routes the log records of GLib, GTK and WebKit into the application's logger, so the
// level filter decides about them like about every other target.
#pragma once

namespace palvin::startup {

// Installs the writer once; later calls do nothing.
void route_glib_logging();

}  // namespace palvin::startup
