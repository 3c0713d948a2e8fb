// Runs a shell command line (the dev host, in tests) and collects its standard output.
#pragma once

#include <string>

namespace palvin::testing {

struct CommandOutput {
  int code = -1;  // exit code; -1 when the command did not exit normally
  std::string out;
};

CommandOutput run_command(const std::string& command_line);

}  // namespace palvin::testing
