// `devhost serve --port 0 --data DIR [extra switches]` as a child process for tests: the
// port from its first line, SIGTERM and a wait when destroyed.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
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

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace palvin::testing
