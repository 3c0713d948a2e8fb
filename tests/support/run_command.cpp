#include "support/run_command.hpp"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace palvin::testing {

CommandOutput run_command(const std::string& command_line) {
  CommandOutput o;
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return o;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
  int st = pclose(p);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

}  // namespace palvin::testing
