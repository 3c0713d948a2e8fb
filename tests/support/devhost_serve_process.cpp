// Starting and stopping a dev-host server process.
#include "support/devhost_serve_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace palvin::testing {

DevhostServeProcess::DevhostServeProcess(const std::string& devhost, const std::filesystem::path& data,
                                         const std::vector<std::string>& extra_args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args = {devhost, "serve", "--port", "0", "--data", data.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, devhost.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out_ = fdopen(fds[0], "r");
  char line[64] = {};
  if (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
    const std::string first = line;
    if (first.rfind("PORT=", 0) == 0) port_ = std::stoi(first.substr(5));
  }
}

DevhostServeProcess::~DevhostServeProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ != nullptr) std::fclose(out_);
}

}  // namespace palvin::testing
