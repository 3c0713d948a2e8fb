// Core start-up and shutdown: data folder, database, sign-in state, runtime; the bounded quit.
#include "app/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audit/runs/run_status_ops.hpp"
#include "auth/auth_env.hpp"
#include "auth/auth_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/logging.hpp"
#include "domain/rdap_bootstrap.hpp"

namespace palvin {
namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::app::core";

}  // namespace

Result<std::unique_ptr<Core>> Core::open(CoreOptions opts) {
  std::unique_ptr<Core> core(new Core());
  core->data_dir_ = opts.data_dir;
  core->services_ = std::move(opts.services);
  PALVIN_TRY(core->folder_lock_, db::lock_data_folder(core->data_dir_));
  PALVIN_TRY(core->db_, db::open_database(core->data_dir_));
  core->auth_ = auth::init_auth_state(auth::make_auth_env(core->services_));
  core->rdap_bootstrap_ = std::make_unique<domain::RdapBootstrap>();
  core->runtime_ = std::make_unique<Runtime>(core->services_.command_workers);
  core->commands_ = std::make_unique<CommandContext>(core->data_dir_, core->services_, *core->db_, *core->auth_,
                                                     *core->rdap_bootstrap_, *core->runtime_, *core->live_runs_,
                                                     *core->discovery_jobs_);
  return core;
}

void Core::cancel_jobs() {
  live_runs_->cancel_all();
  discovery_jobs_->cancel_all();
}

bool Core::shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The ids are taken before the tokens are set: a run whose task ends meanwhile leaves the
  // live set, but its row is still marked unless it ended as done, failed or cancelled.
  const std::vector<std::int64_t> in_flight = live_runs_->ids();
  cancel_jobs();
  if (Status marked = audit::interrupt_runs(*db_, in_flight); !marked.ok()) {
    PALVIN_LOG_WARN(kLogTarget, "could not mark the runs in flight interrupted: {}", marked.error().display());
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (runtime_->wait_idle_for(std::max(left, std::chrono::milliseconds{0}))) return true;
  PALVIN_LOG_INFO(kLogTarget, "quitting while a command task or job is still running past the {} ms wait",
                  limit.count());
  return false;
}

void end_process_leaving_jobs(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

Core::~Core() {
  // Quitting stops the crawls in progress rather than waiting for them to finish.
  cancel_jobs();
  if (runtime_) runtime_->wait_idle();
  runtime_.reset();
}

bool Core::dispatch(std::string_view name, std::string_view args_json,
                    std::function<void(CommandReply)> on_done) {
  return dispatch_command(*commands_, name, args_json, std::move(on_done));
}

std::filesystem::path default_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : ".") / ".local" / "share";
  }
  return base / kApplicationIdentifier;
}

}  // namespace palvin
