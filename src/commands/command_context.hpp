// What a command body reaches: the database, the service configuration, the runtime its
// tasks run on, the sign-in state and the data folder. The application builds it.
#pragma once

#include <filesystem>

#include "auth/auth_state.hpp"
#include "core/runtime.hpp"
#include "core/service_config.hpp"
#include "db/db_state.hpp"

namespace palvin {

class CommandContext {
 public:
  CommandContext(const std::filesystem::path& data_dir, const ServiceConfig& services, db::DbState& db,
                 auth::AuthState& auth, Runtime& runtime)
      : data_dir_(data_dir), services_(services), db_(db), auth_(auth), runtime_(runtime) {}

  db::DbState& db() { return db_; }
  const ServiceConfig& services() const { return services_; }
  Runtime& runtime() { return runtime_; }
  auth::AuthState& auth() { return auth_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  const std::filesystem::path& data_dir_;
  const ServiceConfig& services_;
  db::DbState& db_;
  auth::AuthState& auth_;
  Runtime& runtime_;
};

}  // namespace palvin
