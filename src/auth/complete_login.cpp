// Finishing a sign-in: callback outcome, state check, code exchange, token verification,
// the session saved and kept.
#include <variant>

#include "auth/id_token.hpp"
#include "auth/jwks.hpp"
#include "auth/pkce.hpp"
#include "auth/provider_endpoints.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"

namespace palvin::auth {
namespace {

// Checks the slot up to `checks` times, waiting `interval` after each empty check.
std::optional<CallbackResult> wait_for_callback(const PendingLogin& pending, const AuthEnv& env) {
  // Each pass peeks at the callback slot once; with callback_checks of zero or less no check is
  // made and the wait ends at once as a time-out.
  for (int i = 0; i < env.callback_checks; ++i) {
    if (auto r = pending.callback_result->peek()) return r;
    // Without a sleep function the checks run back to back, so the wait lasts only as long as the
    // checks themselves.
    if (env.sleep) {
      env.sleep(env.callback_interval);
    }
  }
  // Every check came up empty, and the caller reports nothing as a time-out.
  return std::nullopt;
}

// Fetches the provider's key set with the body capped at kMaxIdpBodyBytes. Every failure here
// becomes ServiceUnavailable, so a key-set problem reads as the provider being unavailable rather
// than the sign-in being refused.
Result<std::vector<JwkKey>> fetch_jwks(const IdpHttp& http, const std::string& url) {
  PALVIN_TRY(const net::HttpClientHandle client, auth_http_client(http));
  net::RequestOptions request;
  request.max_body_bytes = kMaxIdpBodyBytes;
  const net::HttpResult result = client->get(url, request);
  if (const auto* failure = std::get_if<net::HttpFailure>(&result)) {
    // A body over the cap counts as a bad key set rather than a failed fetch; only the error's
    // prefix differs.
    if (failure->kind == net::HttpFailureKind::DeclaredTooLarge ||
        failure->kind == net::HttpFailureKind::DecodedTooLarge) {
      return AppError::service_unavailable("invalid jwks response: " + http_failure_text(*failure, http));
    }
    return AppError::service_unavailable("jwks fetch failed: " + http_failure_text(*failure, http));
  }
  // The status is not examined: a valid key set is used whatever it came with.
  auto keys = parse_jwks(std::get<net::HttpResponse>(result).body);
  if (!keys.ok()) return AppError::service_unavailable("invalid jwks response: " + keys.error().text());
  return keys;
}

// Steps after the state check, up to the verified claims and the token reply.
Result<StoredSession> exchange_and_verify(const AuthEnv& env, const AuthConfig& config, const PendingLogin& pending,
                                          const std::string& code) {
  const std::string hosted = hosted_origin(config, env.hosted_origin);
  // The code is redeemed with the verifier and redirect_uri saved when this sign-in started, both
  // taken from the same PendingLogin.
  PALVIN_TRY(TokenResponse tokens,
             exchange_code(env.http, token_endpoint(hosted),
                           token_request_body(config.cognito_client_id, code, pending.redirect_uri,
                                              pending.code_verifier)));

  auto header = decode_token_header(tokens.id_token);
  if (!header.ok()) return AppError::unauthorized("invalid id token header: " + header.error().text());
  // The algorithm is checked before any key set is fetched, so a token of another algorithm costs
  // no request.
  if (header->alg != "RS256") return AppError::unauthorized("unsupported id token algorithm");

  const std::string issuer = issuer_url(config, env.issuer_origin);
  PALVIN_TRY(const std::vector<JwkKey> keys, fetch_jwks(env.http, jwks_url(issuer)));
  // The key is chosen by id alone. A token without kid is refused rather than falling back to a
  // single key.
  if (!header->kid) return AppError::unauthorized("id token missing kid");
  const JwkKey* jwk = find_jwk_by_kid(keys, *header->kid);
  if (jwk == nullptr) return AppError::unauthorized("id token signing key not found");
  PALVIN_TRY(const PublicKey key, jwk_decoding_key(*jwk));

  TokenValidation validation;
  // The issuer required in the claims is the same text the key-set URL was built from.
  validation.audience = config.cognito_client_id;
  validation.issuer = issuer;
  validation.now_unix = env.unix_now();
  auto claims = verify_id_token(tokens.id_token, key.get(), validation);
  if (!claims.ok()) return AppError::unauthorized("id token verification failed: " + claims.error().text());

  StoredSession s;
  s.access_token = std::move(tokens.access_token);
  s.id_token = std::move(tokens.id_token);
  // A reply without a refresh token leaves an empty text rather than an absent one.
  s.refresh_token = tokens.refresh_token.value_or(std::string());
  s.token_type = std::move(tokens.token_type);
  // The expiry is counted from a fresh clock reading taken after verification, not from the
  // reading used for the expiry check.
  s.expires_at = expiry_time(env.unix_now(), tokens.expires_in);
  s.sub = std::move(claims->sub);
  s.email = std::move(claims->email);
  s.groups = std::move(claims->groups);
  return s;
}

}  // namespace

Result<AuthSession> complete_login(AuthState& state) {
  // The lock is held for the whole call, including the callback wait and both network requests.
  std::lock_guard lk(state.lock());
  const AuthEnv& env = state.env();
  // Taken out first: whatever happens below, no sign-in is in progress afterwards.
  std::unique_ptr<PendingLogin> pending = std::move(state.pending);
  // A second call after any outcome lands here, because the first call already took the pending
  // sign-in.
  if (!pending) return AppError::unauthorized("Login has not been started.");

  const auto outcome = wait_for_callback(*pending, env);
  if (!outcome) {
    // The listener task is aborted only on time-out; the other paths return without calling abort.
    pending->callback_task->abort();
    return AppError::unauthorized("Login timed out.");
  }
  if (const auto* failure = std::get_if<CallbackFailure>(&*outcome)) return AppError::unauthorized(failure->text);
  const auto& success = std::get<CallbackSuccess>(*outcome);
  // A callback without state counts as a mismatch. Otherwise the state is compared, with
  // constant_time_equals, against the value made when the sign-in started.
  if (!success.state || !constant_time_equals(*success.state, pending->state)) {
    return AppError::unauthorized("OAuth state mismatch. Start sign-in again.");
  }
  // The configuration is read only after the callback has been accepted.
  PALVIN_TRY(const AuthConfig config, require_auth_config(state));

  PALVIN_TRY(StoredSession session, exchange_and_verify(env, config, *pending, success.code));
  if (!env.store) return AppError::io("no credential store");
  // The session is kept in memory only after the store write succeeds, so a failed save leaves
  // state.session as it was.
  PALVIN_TRY_STATUS(save_session(*env.store, session));
  state.session = std::move(session);
  // The returned session is built from the copy now held in state, together with the state's
  // configuration.
  return build_auth_session(state.session, state.config);
}

}  // namespace palvin::auth
