// What a command body reaches: the database, the service configuration, the runtime its
// tasks run on, the sign-in state, the RDAP bootstrap list of domain lookups and the data
// folder. The application builds it.
#pragma once

#include <filesystem>

#include "audit/runs/live_runs.hpp"
#include "auth/auth_state.hpp"
#include "core/runtime.hpp"
#include "core/service_config.hpp"
#include "db/db_state.hpp"
#include "domain/rdap_bootstrap.hpp"
#include "links/discovery_jobs.hpp"

namespace palvin {

class CommandContext {
 public:
  CommandContext(const std::filesystem::path& data_dir, const ServiceConfig& services, db::DbState& db,
                 auth::AuthState& auth, domain::RdapBootstrap& rdap_bootstrap, Runtime& runtime,
                 audit::LiveRuns& live_runs, links::DiscoveryJobs& discovery_jobs)
      : data_dir_(data_dir),
        services_(services),
        db_(db),
        auth_(auth),
        rdap_bootstrap_(rdap_bootstrap),
        runtime_(runtime),
        live_runs_(live_runs),
        discovery_jobs_(discovery_jobs) {}

  db::DbState& db() { return db_; }
  const ServiceConfig& services() const { return services_; }
  Runtime& runtime() { return runtime_; }
  auth::AuthState& auth() { return auth_; }
  domain::RdapBootstrap& rdap_bootstrap() { return rdap_bootstrap_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The runs whose audit task is alive in this process.
  audit::LiveRuns& live_runs() { return live_runs_; }
  // The discovery jobs whose task is alive in this process.
  links::DiscoveryJobs& discovery_jobs() { return discovery_jobs_; }

 private:
  const std::filesystem::path& data_dir_;
  const ServiceConfig& services_;
  db::DbState& db_;
  auth::AuthState& auth_;
  domain::RdapBootstrap& rdap_bootstrap_;
  Runtime& runtime_;
  audit::LiveRuns& live_runs_;
  links::DiscoveryJobs& discovery_jobs_;
};

}  // namespace palvin
