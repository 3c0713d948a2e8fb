// Sign-in state and the four sign-in command bodies, for a build without sign-in configuration.
#pragma once

#include <memory>
#include <mutex>

#include "core/command_value.hpp"
#include "core/service_config.hpp"

namespace palvin::auth {

class AuthState {
 public:
  // Held by each sign-in command for its whole run.
  std::mutex& lock() { return mu_; }

 private:
  std::mutex mu_;
};

std::unique_ptr<AuthState> init_auth_state(const ServiceConfig& services);

CommandValue get_auth_session(AuthState& state);
CommandValue start_login(AuthState& state);
CommandValue complete_login(AuthState& state);
CommandValue logout(AuthState& state);

}  // namespace palvin::auth
