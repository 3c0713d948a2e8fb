// Starting and stopping a dev-host server process.
#include "support/devhost_serve_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

std::string DevhostServeProcess::read_line_starting(std::string_view prefix) {
  if (out_ == nullptr) return "";
  std::string line;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, out_) != nullptr) {
    line += chunk;
    if (line.empty() || line.back() != '\n') continue;  // the rest of a long line follows
    line.pop_back();
    if (line.starts_with(prefix)) return line;
    line.clear();
  }
  return "";
}

std::optional<int> DevhostServeProcess::stop_within(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return std::nullopt;
  // The process's descriptor becomes readable when it ends: a bounded wait without polling.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  kill(pid_, SIGTERM);
  bool ended = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    ended = poll(&p, 1, static_cast<int>(bound.count())) == 1;
    close(pidfd);
  }
  if (!ended) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (!ended) return std::nullopt;
  return status;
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
