// `devhost serve --port 0 --data DIR [extra switches]` as a child process for tests: the
// port from its first line, later lines of its standard output, SIGTERM and a wait (bounded
// when asked) when stopped or destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvin::testing {

class DevhostServeProcess {
 public:
  DevhostServeProcess(const std::string& devhost, const std::filesystem::path& data,
                      const std::vector<std::string>& extra_args = {});
  ~DevhostServeProcess();
  DevhostServeProcess(const DevhostServeProcess&) = delete;
  DevhostServeProcess& operator=(const DevhostServeProcess&) = delete;

  // 0 when the process did not print PORT=<n>.
  int port() const { return port_; }
  // Reads standard output up to the next line that starts with `prefix` and returns it
  // without its line break; "" when the output ends first.
  std::string read_line_starting(std::string_view prefix);
  // Sends SIGTERM and waits at most `bound` for the process to end: its wait status, or
  // nothing when it was still running then (it is then killed).
  std::optional<int> stop_within(std::chrono::milliseconds bound);

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace palvin::testing
