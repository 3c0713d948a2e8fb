// The authorization-code exchange at the provider's token endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy_environment.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace palvin::auth {

// Time limit of each request to the identity provider.
inline constexpr std::chrono::milliseconds kIdpRequestTimeout{15'000};
// Largest reply body read from the identity provider.
inline constexpr std::uint64_t kMaxIdpBodyBytes = 1024 * 1024;

// Longest access-token lifetime accepted from the token endpoint: ten years, in seconds.
inline constexpr std::int64_t kMaxExpiresInSeconds = 315'360'000;

struct TokenResponse {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::string token_type;
  std::int64_t expires_in = 0;
};

// Transport settings of identity-provider requests: no User-Agent, 15 s per request.
struct IdpHttp {
  std::optional<std::string> extra_ca_file;
  std::vector<std::string> connect_to;
  // The proxy variables the requests follow.
  ProxyEnvironment proxy_environment;
  std::chrono::milliseconds timeout = kIdpRequestTimeout;
};

// Builds one client for one request. Error: `ServiceUnavailable` "http client init failed: …".
Result<net::HttpClientHandle> auth_http_client(const IdpHttp& http);

// Each byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case); a space is %20.
std::string percent_encode_strict(std::string_view text);

// "grant_type=authorization_code&client_id=…&code=…&redirect_uri=…&code_verifier=…"
std::string token_request_body(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                               std::string_view code_verifier);

// Strict reading of the token reply; the error's text() is the reader's text, or says that
// `expires_in` lies outside 0..kMaxExpiresInSeconds.
Result<TokenResponse> parse_token_response(std::string_view text);

// `now_unix` + `expires_in`, saturated at the ends of the 64-bit range instead of overflowing
// (a clock far off the real one must not wrap the expiry round).
std::int64_t expiry_time(std::int64_t now_unix, std::int64_t expires_in);

// POSTs the form to `token_endpoint`. Errors: `ServiceUnavailable` "token exchange failed: …"
// or "invalid token response: …", `Unauthorized` "token exchange rejected: " + body.
Result<TokenResponse> exchange_code(const IdpHttp& http, std::string_view token_endpoint, std::string_view form_body);

// The text of a transport failure.
std::string http_failure_text(const net::HttpFailure& failure, const IdpHttp& http);

}  // namespace palvin::auth
