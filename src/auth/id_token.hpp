// The identity token (a JSON Web Token): its header, and verification of an RS256 token
// with a key of the provider's key set (signature, expiry, audience, issuer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "core/result.hpp"

namespace palvin::auth {

// Largest identity token handled.
inline constexpr std::size_t kMaxIdTokenBytes = 64 * 1024;
// Tolerance of the expiry check.
inline constexpr std::int64_t kExpiryLeewaySeconds = 60;

struct TokenHeader {
  std::string alg;
  std::optional<std::string> kid;
};

struct IdTokenClaims {
  std::string sub;
  std::optional<std::string> email;
  std::vector<std::string> groups;  // cognito:groups, empty when absent
  std::int64_t exp = 0;
};

struct TokenValidation {
  std::string audience;  // the client id
  std::string issuer;
  std::int64_t now_unix = 0;
  std::int64_t leeway = kExpiryLeewaySeconds;
};

// The decoded first part. The error's text() describes the problem (never the token).
Result<TokenHeader> decode_token_header(std::string_view token);

// Verifies and reads the claims. Accepts RS256 only. The error's text() is the verifier's.
Result<IdTokenClaims> verify_id_token(std::string_view token, EVP_PKEY* key, const TokenValidation& validation);

}  // namespace palvin::auth
