// Sign-in start-up.
#include "auth/auth_state.hpp"

#include "auth/loopback.hpp"
#include "auth/session_store.hpp"

namespace palvin::auth {

std::unique_ptr<AuthState> init_auth_state(AuthEnv env) {
  auto state = std::make_unique<AuthState>(std::move(env));
  const AuthEnv& e = state->env();
  const auto say = [&e](const std::string& line) {
    if (e.error_line) e.error_line(line);
  };
  auto config = load_auth_config(auth_config_candidates(e.config_file, e.resource_dir, e.working_dir));
  if (!config.ok()) {
    say("auth init degraded: " + config.error().text());
    return state;
  }
  state->config = std::move(config).value();
  // A callback that cannot reach this machine leaves sign-in unconfigured; say why.
  if (auto why = redirect_off_this_machine(state->config->redirect_uri)) say("auth not configured: " + *why);
  if (e.store) {
    auto loaded = load_session(*e.store);
    if (!loaded.ok()) {
      say("stored session unreadable, starting signed out: " + loaded.error().display());
    } else {
      state->session = std::move(loaded).value();
    }
  }
  return state;
}

Result<AuthConfig> require_auth_config(const AuthState& state) {
  if (!state.config) {
    return AppError::service_unavailable("Authentication is unavailable: invalid bundled configuration.");
  }
  return *state.config;
}

}  // namespace palvin::auth
