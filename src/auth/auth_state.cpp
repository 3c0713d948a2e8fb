// Sign-in without a configuration: the session view is signed out and unconfigured.
#include "auth/auth_state.hpp"

#include "core/json_write.hpp"

namespace palvin::auth {
namespace {

std::string signed_out_view() {
  JsonWriter w;
  w.begin_object();
  w.key("authenticated").boolean(false);
  w.key("configured").boolean(false);
  w.key("email").null();
  w.key("groups").begin_array().end_array();
  w.end_object();
  return w.take();
}

}  // namespace

std::unique_ptr<AuthState> init_auth_state(const ServiceConfig&) { return std::make_unique<AuthState>(); }

CommandValue get_auth_session(AuthState& state) {
  std::lock_guard lk(state.lock());
  return signed_out_view();
}

CommandValue start_login(AuthState& state) {
  std::lock_guard lk(state.lock());
  return AppError::service_unavailable("Authentication is not configured for this build.");
}

CommandValue complete_login(AuthState& state) {
  std::lock_guard lk(state.lock());
  return AppError::unauthorized("Login has not been started.");
}

CommandValue logout(AuthState& state) {
  std::lock_guard lk(state.lock());
  return signed_out_view();
}

}  // namespace palvin::auth
