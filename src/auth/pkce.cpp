// PKCE values and the authorize URL.
#include "auth/pkce.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "auth/base64url.hpp"
#include "url/form_urlencoded.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace palvin::auth {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return AppError::io(std::string("secure random generator failed: ") + buf);
  }
  return out;
}

Result<PkceValues> new_pkce_values() {
  PALVIN_TRY(std::string verifier_bytes, secure_random_bytes(32));
  PALVIN_TRY(std::string state_bytes, secure_random_bytes(16));
  PkceValues v{base64url_encode(verifier_bytes), base64url_encode(state_bytes)};
  OPENSSL_cleanse(verifier_bytes.data(), verifier_bytes.size());
  return v;
}

std::string code_challenge(std::string_view code_verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> authorize_url(std::string_view hosted_origin, const AuthConfig& config, std::string_view state,
                                  std::string_view challenge) {
  const std::string base = std::string(hosted_origin) + "/oauth2/authorize";
  const auto parsed = url::parse(base);
  if (!parsed) return AppError::io(url::parse_error_text(base));
  const url::FormPairs pairs = {
      {"client_id", config.cognito_client_id},
      {"response_type", "code"},
      {"scope", "openid email profile"},
      {"redirect_uri", config.redirect_uri},
      {"state", std::string(state)},
      {"code_challenge_method", "S256"},
      {"code_challenge", std::string(challenge)},
  };
  // Appending pairs to a URL without a query: the href, "?", the serialised pairs.
  std::string href(parsed->href_without_fragment());
  if (parsed->query() && !parsed->query()->empty()) {
    href += '&';
  } else if (!parsed->query()) {
    href += '?';
  }
  href += url::form_urlencoded_serialize(pairs);
  if (parsed->fragment()) href += parsed->hash().empty() ? std::string("#") : std::string(parsed->hash());
  return href;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace palvin::auth
