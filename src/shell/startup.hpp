// Start-up of the application: logging, the shell with its setup hook and command
// handler, the application context, the event loop and the window.
#pragma once

namespace palvin::shell {

// The application's entry; returns only through ending the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace palvin::shell
