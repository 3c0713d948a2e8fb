// What an audit flow reaches outside itself: the store and the injected services.
#pragma once

#include "audit/runs/live_runs.hpp"
#include "core/service_config.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct AuditContext {
  db::DbState& db;
  const ServiceConfig& services;
  LiveRuns& live_runs;  // the runs whose task is alive in this process
};

}  // namespace palvin::audit
