// PKCE (S256) values, the OAuth state value, and the authorize URL of a sign-in.
#pragma once

#include <string>
#include <string_view>

#include "auth/auth_config.hpp"
#include "core/result.hpp"

namespace palvin::auth {

// `count` bytes from OpenSSL's cryptographically secure generator.
Result<std::string> secure_random_bytes(std::size_t count);

struct PkceValues {
  std::string code_verifier;  // 32 random bytes, base64url: 43 characters
  std::string state;          // 16 random bytes, base64url: 22 characters
};

Result<PkceValues> new_pkce_values();

// base64url (no padding) of SHA-256 over the verifier text: 43 characters.
std::string code_challenge(std::string_view code_verifier);

// <hosted_origin>/oauth2/authorize with the seven query pairs, form-encoded, in order:
// client_id, response_type, scope, redirect_uri, state, code_challenge_method,
// code_challenge. Error: `Io` carrying the URL parser's reason when the address does not
// parse.
Result<std::string> authorize_url(std::string_view hosted_origin, const AuthConfig& config, std::string_view state,
                                  std::string_view challenge);

// Constant-time equality of two texts (the time depends only on their lengths).
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace palvin::auth
