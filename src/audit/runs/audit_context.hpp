// What an audit flow reaches outside itself: the store and the injected services.
#pragma once

#include "core/service_config.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct AuditContext {
  db::DbState& db;
  const ServiceConfig& services;
};

}  // namespace palvin::audit
