// Core start-up: data folder, database, sign-in state, runtime.
#include "app/core.hpp"

#include <cstdlib>

#include "auth/auth_env.hpp"
#include "auth/auth_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/allocator.hpp"
#include "domain/rdap_bootstrap.hpp"

namespace palvin {

Result<std::unique_ptr<Core>> Core::open(CoreOptions opts) {
  limit_malloc_arenas();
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
