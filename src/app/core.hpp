// Core: the application's native core — database, sign-in state, runtime and services —
// built by the GTK shell, the dev host and tests alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audit/runs/live_runs.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/service_config.hpp"
#include "commands/dispatcher.hpp"
#include "db/db_state.hpp"
#include "db/folder_lock.hpp"
#include "links/discovery_jobs.hpp"

namespace palvin {

namespace auth {
class AuthState;
}
namespace domain {
class RdapBootstrap;
}

// How long a quitting host waits for its command tasks and jobs before it ends without them.
inline constexpr std::chrono::milliseconds kQuitWait{1'000};

struct CoreOptions {
  std::filesystem::path data_dir;
  ServiceConfig services;
};

class Core {
 public:
  // Locks the data folder (refusing one another process holds), opens the database in it
  // and starts the sign-in state.
  static Result<std::unique_ptr<Core>> open(CoreOptions opts);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Runs one command; on_done is called exactly once, possibly on another thread.
  // Returns false when the name is not a command.
  bool dispatch(std::string_view name, std::string_view args_json, std::function<void(CommandReply)> on_done);

  // Blocks until every command task and background job has ended.
  void wait_idle() { runtime_->wait_idle(); }
  // Sets the cancel token of every audit and discovery in progress (the application is
  // quitting): their crawls stop at their next step.
  void cancel_jobs();
  // The host is quitting: sets every cancel token, marks the runs in flight interrupted in
  // the store (their later status writes are refused, so none of them is stored as done)
  // and waits at most `limit` for the command tasks and jobs to end. A page's parse is given
  // up within about 10 ms of its CPU, and a request at its next abort check; false when a task
  // or job still runs after `limit` (work that no token stops, such as a store's transaction or
  // a command body): the core must then not be destroyed, since that work still uses it, and
  // the host ends the process with end_process_leaving_jobs.
  bool shutdown(std::chrono::milliseconds limit = kQuitWait);

  db::DbState& db() { return *db_; }
  const ServiceConfig& services() const { return services_; }
  Runtime& runtime() { return *runtime_; }
  auth::AuthState& auth() { return *auth_; }
  audit::LiveRuns& live_runs() { return *live_runs_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  Core() = default;
  std::filesystem::path data_dir_;
  ServiceConfig services_;
  std::optional<db::FolderLock> folder_lock_;  // released after the database closes
  std::unique_ptr<db::DbState> db_;
  std::unique_ptr<auth::AuthState> auth_;
  std::unique_ptr<audit::LiveRuns> live_runs_ = std::make_unique<audit::LiveRuns>();
  std::unique_ptr<links::DiscoveryJobs> discovery_jobs_ = std::make_unique<links::DiscoveryJobs>();
  // The RDAP bootstrap list of this core's domain lookups, loaded on first use.
  std::unique_ptr<domain::RdapBootstrap> rdap_bootstrap_;
  std::unique_ptr<CommandContext> commands_;  // refers to the members above and the runtime
  std::unique_ptr<Runtime> runtime_;  // last: destroyed first, after its tasks end
};

// Ends the process at once with `status` after flushing the standard streams, destroying
// nothing: what a host does when Core::shutdown left work running.
[[noreturn]] void end_process_leaving_jobs(int status);

// $XDG_DATA_HOME (default ~/.local/share) + the application identifier.
std::filesystem::path default_data_dir();

inline constexpr const char* kApplicationIdentifier = "zor.azuvaraveru.vadorav";

}  // namespace palvin
