// Key set reading and RSA keys from modulus and exponent (OpenSSL EVP).
#include "auth/jwks.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <fmt/format.h>

#include "auth/base64url.hpp"
#include "core/json_read.hpp"

namespace palvin::auth {
namespace {

std::optional<std::string> optional_text(const json::Json& obj, std::string_view key) {
  // A present member must be a string; a member of another type is a reader error rather than
  // counting as absent.
  if (const auto* v = json::optional_field(obj, key)) return json::read_string(*v);
  return std::nullopt;
}

AppError invalid_key(std::string_view text) {
  return AppError::service_unavailable("invalid jwks rsa key: " + std::string(text));
}

}  // namespace

Result<std::vector<JwkKey>> parse_jwks(std::string_view text) {
  try {
    const json::Json doc = json::parse_or_throw(text);
    // The whole set is refused when the top level is not an object, 'keys' is missing or not an
    // array, or any entry is not an object.
    json::expect_object(doc, "struct JwksResponse");
    const json::Json& keys = json::field(doc, "keys");
    if (!keys.is_array()) json::invalid_type(keys, "a sequence");
    std::vector<JwkKey> out;
    for (const auto& k : keys) {
      json::expect_object(k, "struct JwkKey");
      // Other members, such as kty or alg, are not read; a key's type is settled only when the RSA
      // key is built.
      out.push_back({optional_text(k, "kid"), optional_text(k, "n"), optional_text(k, "e")});
    }
    return out;
  } catch (const json::ReadError& e) {
    // The reader's text is kept whole, quoted input included.
    return AppError::service_unavailable(e.what());
  }
}

const JwkKey* find_jwk_by_kid(const std::vector<JwkKey>& keys, std::string_view kid) {
  for (const auto& k : keys) {
    // Entries without kid never match, and among duplicate kids the first one wins.
    if (k.kid && *k.kid == kid) return &k;
  }
  return nullptr;
}

Result<PublicKey> jwk_decoding_key(const JwkKey& key) {
  if (!key.n) return AppError::service_unavailable("jwks key missing n");
  if (!key.e) return AppError::service_unavailable("jwks key missing e");
  std::string error;
  const auto n = base64url_decode(*key.n, &error);
  if (!n) return invalid_key(error);
  const auto e = base64url_decode(*key.e, &error);
  if (!e) return invalid_key(error);
  // Zero decoded bytes are refused before the size checks.
  if (n->empty() || e->empty()) return invalid_key("empty modulus or exponent");
  // The limits also keep the int casts below in range, at no more than 1024 and 8 bytes.
  if (n->size() > kMaxModulusBytes) return invalid_key(fmt::format("modulus longer than {} bits", kMaxModulusBytes * 8));
  if (e->size() > kMaxExponentBytes) return invalid_key(fmt::format("exponent longer than {} bits", kMaxExponentBytes * 8));

  // The bytes are read as a big-endian unsigned number, which is how JWK encodes n and e.
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> bn_n(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr), BN_free);
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> bn_e(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr), BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // A null from any allocation above, or a failed push, gives the same error.
  if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return invalid_key("cannot build the key parameters");
  }
  std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                             EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  // EVP_PKEY_PUBLIC_KEY selects a public key only; OpenSSL decides here whether n and e form an
  // acceptable key.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || raw == nullptr) {
    return invalid_key("the modulus and exponent do not form an RSA key");
  }
  // PublicKey takes ownership of raw and frees it with EVP_PKEY_free.
  return PublicKey(raw);
}

}  // namespace palvin::auth
