// Starting a browser sign-in.
#include "auth/pkce.hpp"
#include "auth/provider_endpoints.hpp"
#include "auth/sign_in.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace palvin::auth {

Result<std::string> start_login(AuthState& state) {
  std::lock_guard lk(state.lock());
  const AuthEnv& env = state.env();
  if (state.pending) return AppError::unauthorized("Sign-in is already in progress.");
  PALVIN_TRY(const AuthConfig config, require_auth_config(state));
  if (!is_configured(config)) return AppError::service_unavailable("Authentication is not configured for this build.");

  PALVIN_TRY(PkceValues pkce, new_pkce_values());
  const std::string challenge = code_challenge(pkce.code_verifier);
  const auto redirect = url::parse(config.redirect_uri);
  if (!redirect) return AppError::io(url::parse_error_text(config.redirect_uri));

  PALVIN_TRY(Socket listener, bind_callback_listener(callback_listen_address(*redirect)));
  auto slot = std::make_shared<CallbackSlot>();
  PALVIN_TRY(std::unique_ptr<CallbackTask> task, CallbackTask::start(std::move(listener), std::string(redirect->pathname()), slot));

  auto pending = std::make_unique<PendingLogin>();
  pending->code_verifier = std::move(pkce.code_verifier);
  pending->state = pkce.state;
  pending->redirect_uri = config.redirect_uri;
  pending->callback_result = std::move(slot);
  pending->callback_task = std::move(task);
  state.pending = std::move(pending);

  auto url = authorize_url(hosted_origin(config, env.hosted_origin), config, pkce.state, challenge);
  if (!url.ok()) {
    state.pending.reset();
    return std::move(url).error();
  }
  const Status opened = env.launcher ? env.launcher->open(*url) : Status(AppError::io("no browser launcher"));
  if (!opened.ok()) {
    state.pending.reset();
    return AppError::io("Could not open the sign-in page: " + opened.error().text());
  }
  return url;
}

}  // namespace palvin::auth
