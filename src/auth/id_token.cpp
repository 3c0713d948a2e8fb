// RS256 identity-token verification on OpenSSL EVP.
#include "auth/id_token.hpp"

#include <openssl/evp.h>

#include <memory>

#include "auth/base64url.hpp"
#include "auth/json_fields.hpp"
#include "core/json_read.hpp"

namespace palvin::auth {
namespace {

// Views into the token text, valid only while that text is.
struct Parts {
  std::string_view header, payload, signature;
  std::string_view signed_part;  // header "." payload
};

std::optional<Parts> split_token(std::string_view token) {
  const auto a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = token.find('.', a + 1);
  // The token must have exactly two dots. 'h.p.s' gives a=1 and b=3, so header 'h', payload 'p',
  // signature 's' and signed part 'h.p'. Empty parts pass here and fail later at decoding.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1), token.substr(0, b)};
}

AppError fail(std::string text) { return AppError::unauthorized(std::move(text)); }

bool verify_rs256(std::string_view signed_part, std::string_view signature, EVP_PKEY* key) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The key is used with SHA-256 and its default padding, which is PKCS#1 v1.5 for RSA. A context
  // that cannot be set up counts as a bad signature.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // Only a return of 1 is success: 0 (mismatch) and negative values (errors) both mean not
  // verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

// `aud` or `iss`: a text equal to `want`, or an array of texts containing it.
bool names(const json::Json& v, std::string_view want) {
  if (v.is_string()) return v.get_ref<const std::string&>() == want;
  // The match is exact and case-sensitive; array items that are not strings are skipped.
  if (v.is_array()) {
    for (const auto& item : v) {
      if (item.is_string() && item.get_ref<const std::string&>() == want) return true;
    }
  }
  return false;
}

}  // namespace

Result<TokenHeader> decode_token_header(std::string_view token) {
  // The size is checked before any splitting or decoding.
  if (token.size() > kMaxIdTokenBytes) return fail("token larger than 65536 bytes");
  const auto parts = split_token(token);
  if (!parts) return fail("the token does not have three parts");
  std::string error;
  const auto bytes = base64url_decode(parts->header, &error);
  // The decoder's own error text is returned as it is.
  if (!bytes) return fail(error);
  try {
    const json::Json doc = json::parse_or_throw(*bytes);
    json::expect_object(doc, "struct Header");
    TokenHeader h;
    h.alg = read_string_field(doc, "alg");
    // kid may be absent, but when present it must be a string.
    if (const auto* kid = json::optional_field(doc, "kid")) h.kid = json::read_string(*kid);
    return h;
  } catch (const json::ReadError& e) {
    // The reader's quoted input is cut off, so the error never carries token text.
    return fail(without_quoted_input(e.what()));
  }
}

Result<IdTokenClaims> verify_id_token(std::string_view token, EVP_PKEY* key, const TokenValidation& v) {
  // The header is decoded again so that this function enforces the size, shape and algorithm on
  // its own.
  PALVIN_TRY(const TokenHeader header, decode_token_header(token));
  if (header.alg != "RS256") return fail("invalid algorithm");
  // Always has a value: decode_token_header above already split the same token successfully.
  const auto parts = split_token(token);
  std::string error;
  const auto signature = base64url_decode(parts->signature, &error);
  if (!signature) return fail("invalid signature encoding: " + error);
  // The signature is checked before the payload is decoded, so no claim of an unverified token is
  // ever read.
  if (!verify_rs256(parts->signed_part, *signature, key)) return fail("invalid signature");

  const auto payload = base64url_decode(parts->payload, &error);
  if (!payload) return fail("invalid payload encoding: " + error);
  try {
    const json::Json claims = json::parse_or_throw(*payload);
    json::expect_object(claims, "struct IdTokenClaims");
    const json::Json* exp = json::optional_field(claims, "exp");
    if (exp == nullptr) return fail("missing required claim: exp");
    const std::int64_t exp_value = json::read_i64(*exp);
    // A token counts as expired only past the leeway: with now 1000 and leeway 60, exp 940 passes
    // and 939 fails. No not-before or issued-at claim is checked.
    if (exp_value < v.now_unix - v.leeway) return fail("expired signature");
    const json::Json* aud = json::optional_field(claims, "aud");
    if (aud == nullptr) return fail("missing required claim: aud");
    // aud and iss may each be a text or an array of texts that contains the wanted one.
    if (!names(*aud, v.audience)) return fail("invalid audience");
    const json::Json* iss = json::optional_field(claims, "iss");
    if (iss == nullptr) return fail("missing required claim: iss");
    if (!names(*iss, v.issuer)) return fail("invalid issuer");

    IdTokenClaims out;
    // sub is required and is read only after every check has passed. Its absence is reported like
    // any other reader error.
    out.sub = read_string_field(claims, "sub");
    out.exp = exp_value;
    if (const auto* email = json::optional_field(claims, "email")) out.email = json::read_string(*email);
    // The groups must be an array of strings, and a single member that is not a string fails the
    // whole token.
    if (const auto* groups = json::optional_field(claims, "cognito:groups")) {
      if (!groups->is_array()) json::invalid_type(*groups, "a sequence");
      for (const auto& g : *groups) out.groups.push_back(json::read_string(g));
    }
    return out;
  } catch (const json::ReadError& e) {
    return fail(without_quoted_input(e.what()));
  }
}

}  // namespace palvin::auth
