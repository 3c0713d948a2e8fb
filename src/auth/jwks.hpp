// The provider's key set: reading it, choosing a key by id, and making an RSA public key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "core/result.hpp"

namespace palvin::auth {

// Largest RSA modulus accepted: 8192 bits.
inline constexpr std::size_t kMaxModulusBytes = 1024;
// Largest public exponent accepted: 64 bits.
inline constexpr std::size_t kMaxExponentBytes = 8;

struct JwkKey {
  std::optional<std::string> kid;
  std::optional<std::string> n;
  std::optional<std::string> e;
};

struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Strict reading of {"keys":[…]}; the error's text() is the reader's text.
Result<std::vector<JwkKey>> parse_jwks(std::string_view text);

// The first key whose kid equals `kid` byte for byte; nullptr when none does.
const JwkKey* find_jwk_by_kid(const std::vector<JwkKey>& keys, std::string_view kid);

// The RSA public key of `n` and `e`. Errors (`ServiceUnavailable`): "jwks key missing n",
// "jwks key missing e", "invalid jwks rsa key: …".
Result<PublicKey> jwk_decoding_key(const JwkKey& key);

}  // namespace palvin::auth
