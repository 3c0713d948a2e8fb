// base64url, PKCE values, the authorize URL, the token request body, key set reading and
// identity-token verification.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/base64url.hpp"
#include "auth/id_token.hpp"
#include "auth/jwks.hpp"
#include "auth/pkce.hpp"
#include "auth/token_exchange.hpp"
#include "auth_fixture.hpp"

namespace palvin::testing {
namespace {

TEST(Base64Url, RoundTripAndStrictDecoding) {
  // Lengths 0 to 6 cover every remainder of the length modulo 3, and the last string adds bytes
  // above 0x7f.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"}) {
    const auto enc = auth::base64url_encode(s);
    EXPECT_EQ(enc.find('='), std::string::npos);
    EXPECT_EQ(auth::base64url_decode(enc), s);
  }
  // 0xfb 0xff split into the 6-bit groups 62, 63 and 60 (the last group zero-filled), showing that
  // '-' and '_' take the places of '+' and '/'.
  EXPECT_EQ(auth::base64url_encode("\xfb\xff"), "-_8");
  std::string err;
  EXPECT_FALSE(auth::base64url_decode("Zg==", &err));  // padding
  // 61 is the character code of '=', which sits at offset 2 in "Zg==".
  EXPECT_EQ(err, "invalid base64url symbol 61 at offset 2");
  EXPECT_FALSE(auth::base64url_decode("Zm+v", &err));   // standard alphabet
  // Five symbols leave one lone symbol, which carries only 6 bits, so no byte count fits.
  EXPECT_FALSE(auth::base64url_decode("Zm9vY", &err));  // impossible length
  EXPECT_EQ(err, "invalid base64url length 5");
  // Two symbols carry 12 bits for a single byte, so the last 4 bits must be zero; 'h' is symbol
  // 33, binary 100001, whose low bits are 0001.
  EXPECT_FALSE(auth::base64url_decode("Zh", &err));     // bits set after the last byte
  EXPECT_EQ(err, "invalid base64url last symbol at offset 1");
}

TEST(Pkce, ValuesChallengeAndConstantTimeCompare) {
  // RFC 7636, appendix B.
  EXPECT_EQ(auth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto a = auth::new_pkce_values();
  const auto b = auth::new_pkce_values();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->code_verifier.size(), 43u);
  EXPECT_EQ(a->state.size(), 22u);
  const auto alphabet = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  // Both values use only the unpadded base64url alphabet, so they can go into a URL without
  // escaping.
  EXPECT_EQ((a->code_verifier + a->state).find_first_not_of(alphabet), std::string::npos);
  // Two calls differ, so each call draws fresh random values.
  EXPECT_NE(a->code_verifier, b->code_verifier);
  EXPECT_NE(a->state, b->state);
  EXPECT_TRUE(auth::constant_time_equals("abc", "abc"));
  EXPECT_FALSE(auth::constant_time_equals("abc", "abd"));
  // Strings of different lengths are unequal even when one is a prefix of the other.
  EXPECT_FALSE(auth::constant_time_equals("abc", "abcd"));
}

TEST(Pkce, AuthorizeUrlCarriesSevenPairsInOrder) {
  // The client id holds a space and a plus, and the redirect URI holds a query and a space, so the
  // expected URL shows how each is encoded.
  const auth::AuthConfig c{"eu-west-1", "pool", "client id+1", "palvin", "http://127.0.0.1:9472/cb?x=1 2"};
  auto u = auth::authorize_url("https://palvin.auth.eu-west-1.example", c, "STATE", "CHAL");
  ASSERT_TRUE(u.ok());
  // Query values use form encoding: a space becomes '+', '+' becomes %2B, and ':', '/', '?' and
  // '=' are escaped. The seven pairs keep this fixed order.
  EXPECT_EQ(*u,
            "https://palvin.auth.eu-west-1.example/oauth2/authorize?client_id=client+id%2B1&response_type=code"
            "&scope=openid+email+profile&redirect_uri=http%3A%2F%2F127.0.0.1%3A9472%2Fcb%3Fx%3D1+2&state=STATE"
            "&code_challenge_method=S256&code_challenge=CHAL");
}

TEST(TokenExchange, FormBodyEncodesEveryReservedByte) {
  // Unlike the authorize URL, the body writes a space as %20 and leaves only letters, digits and
  // "~.-_" unescaped.
  EXPECT_EQ(auth::token_request_body("cl i", "c~o.d-e_", "http://127.0.0.1:9472/a b", "v+/="),
            "grant_type=authorization_code&client_id=cl%20i&code=c~o.d-e_&redirect_uri=http%3A%2F%2F127.0.0.1%3A9472"
            "%2Fa%20b&code_verifier=v%2B%2F%3D");
  // Each UTF-8 byte is escaped on its own, and '*' is escaped as well.
  EXPECT_EQ(auth::percent_encode_strict("\xC3\xA9*"), "%C3%A9%2A");
}

TEST(TokenExchange, ReplyReading) {
  // Unknown fields such as "other" are ignored, and refresh_token may be absent.
  const auto ok = auth::parse_token_response(
      R"({"access_token":"a","id_token":"i","token_type":"Bearer","expires_in":3600,"other":1})");
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->refresh_token);
  EXPECT_EQ(ok->expires_in, 3600);
  struct Case {
    const char* text;
    const char* error;
  };
  // id_token is required, and expires_in must be a whole number that fits a signed 64-bit integer;
  // 9223372036854775808 is one past its maximum.
  for (const Case& c : std::vector<Case>{
           {R"({"access_token":"a","token_type":"Bearer","expires_in":3600})", "missing field `id_token`"},
           {R"({"access_token":"a","id_token":"i","token_type":"Bearer","expires_in":1.5})",
            "invalid type: floating point `1.5`, expected i64"},
           {R"({"access_token":"a","id_token":"i","token_type":"Bearer","expires_in":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64"},
       }) {
    auto r = auth::parse_token_response(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(Jwks, ReadingChoosingAndKeys) {
  // parse_jwks keeps entries with a null kid or missing fields; those are checked only later, by
  // jwk_decoding_key.
  auto keys = auth::parse_jwks(R"({"keys":[{"kid":"a","n":"AQAB","e":"AQAB"},{"kid":null},{"kid":"a","n":"x"}]})");
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 3u);
  // When two keys share a kid, the first one wins, and kid matching is case-sensitive.
  EXPECT_EQ(auth::find_jwk_by_kid(*keys, "a"), &(*keys)[0]);  // the first of two
  EXPECT_EQ(auth::find_jwk_by_kid(*keys, "A"), nullptr);
  EXPECT_EQ(auth::jwk_decoding_key({"k", std::nullopt, "AQAB"}).error().text(), "jwks key missing n");
  EXPECT_EQ(auth::jwk_decoding_key({"k", "AQAB", std::nullopt}).error().text(), "jwks key missing e");
  // display() adds the "Service unavailable: " category in front, while text() is the message
  // alone.
  EXPECT_EQ(auth::jwk_decoding_key({"k", "AQ==", "AQAB"}).error().display(),
            "Service unavailable: invalid jwks rsa key: invalid base64url symbol 61 at offset 2");
  // 1367 symbols decode to 1025 bytes, one over the limit. The decoded byte length is what counts,
  // even though all but the last byte are zero.
  EXPECT_EQ(auth::jwk_decoding_key({"k", std::string(1366, 'A') + "Q", "AQAB"}).error().text(),
            "invalid jwks rsa key: modulus longer than 8192 bits");
  // The "keys" field is required; a near miss such as "key" fails the parse.
  EXPECT_FALSE(auth::parse_jwks(R"({"key":[]})").ok());
  // A modulus of exactly 8192 bits is accepted.
  std::string modulus(auth::kMaxModulusBytes, '\xC5');
  EXPECT_TRUE(auth::jwk_decoding_key({"k", auth::base64url_encode(modulus), "AQAB"}).ok());
  modulus.push_back('\x01');
  EXPECT_FALSE(auth::jwk_decoding_key({"k", auth::base64url_encode(modulus), "AQAB"}).ok());
}

TEST(IdTokenHeader, SizeLimitAndShape) {
  const std::string header = auth::base64url_encode(R"({"alg":"RS256","kid":"k"})");
  std::string token = header + ".e30.";
  // Pads the token with 'A' to exactly kMaxIdTokenBytes. The limit is inclusive, so 65536 bytes
  // pass and one more byte fails.
  token.append(auth::kMaxIdTokenBytes - token.size(), 'A');
  auto at_limit = auth::decode_token_header(token);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().text();
  EXPECT_EQ(at_limit->kid, "k");
  token.push_back('A');
  EXPECT_EQ(auth::decode_token_header(token).error().text(), "token larger than 65536 bytes");
  EXPECT_EQ(auth::decode_token_header("abc").error().text(), "the token does not have three parts");
  // Only the header is decoded here, so the empty payload and signature parts do not matter; the
  // missing alg alone fails.
  EXPECT_EQ(auth::decode_token_header(auth::base64url_encode("{\"kid\":\"k\"}") + "..").error().text(),
            "missing field `alg`");
}

// Verification against the fake provider's key.
class IdTokenVerify : public ::testing::Test {
 protected:
  FakeIdentityProvider idp;
  auth::PublicKey key() {
    auto keys = auth::parse_jwks(idp.jwks_json());
    return std::move(auth::jwk_decoding_key(keys->front())).value();
  }
  Result<auth::IdTokenClaims> verify(const std::string& token) {
    // The current time comes from the fake provider, so expiry checks do not depend on the wall
    // clock.
    auth::TokenValidation v{idp.client_id(), idp.issuer(), idp.now_unix(), auth::kExpiryLeewaySeconds};
    return auth::verify_id_token(token, key().get(), v);
  }
  std::string payload(nlohmann::json extra) {
    nlohmann::json p = {{"sub", "s"}, {"aud", idp.client_id()}, {"iss", idp.issuer()}, {"exp", idp.now_unix() + 60}};
    // Extra fields replace the base ones; a null value is stored as null, not removed, which the
    // "no sub" row relies on.
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p.dump();
  }
};

TEST_F(IdTokenVerify, Table) {
  const std::string rs = R"({"alg":"RS256","kid":"test-key-1"})";
  struct Case {
    const char* name;
    std::string token;
    std::string error;  // "" : accepted
  };
  const auto now = idp.now_unix();
  std::string tampered = idp.sign(rs, payload({}));
  // Changes one character near the end, inside the signature part, while keeping it valid
  // base64url, so decoding succeeds and only verification fails.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  const std::string unsigned_part = auth::base64url_encode(R"({"alg":"none"})") + "." + auth::base64url_encode(payload({}));
  // The leeway is more than 30 s and less than 120 s. nbf is not checked. An aud array passes if
  // it contains the client id, and an iss array holding the issuer passes. The "no exp" payload is
  // written by hand, because payload() always adds exp.
  const std::vector<Case> cases = {
      {"good", idp.sign(rs, payload({})), ""},
      {"expired 30 s ago, within the leeway", idp.sign(rs, payload({{"exp", now - 30}})), ""},
      {"expired 2 min ago", idp.sign(rs, payload({{"exp", now - 120}})), "expired signature"},
      {"future nbf is not examined", idp.sign(rs, payload({{"nbf", now + 3600}})), ""},
      {"audience array", idp.sign(rs, payload({{"aud", {"x", idp.client_id()}}})), ""},
      {"other audience", idp.sign(rs, payload({{"aud", "other-client"}})), "invalid audience"},
      {"other issuer", idp.sign(rs, payload({{"iss", idp.origin() + "/other-pool"}})), "invalid issuer"},
      {"issuer array", idp.sign(rs, payload({{"iss", {idp.issuer()}}})), ""},
      {"no exp", idp.sign(rs, R"({"sub":"s","aud":"test-client"})"), "missing required claim: exp"},
      {"no sub", idp.sign(rs, payload({{"sub", nullptr}})), "invalid type: null, expected a string"},
      {"tampered signature", tampered, "invalid signature"},
      {"alg none", unsigned_part + ".", "invalid algorithm"},
      {"HS256 header", idp.sign(R"({"alg":"HS256","kid":"test-key-1"})", payload({})), "invalid algorithm"},
      {"two parts", unsigned_part, "the token does not have three parts"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.token);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

// make_id_token's claims, including the groups in their token order.
TEST_F(IdTokenVerify, ClaimsRead) {
  auto r = verify(idp.make_id_token());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->sub, "user-sub-1");
  EXPECT_EQ(r->email, "ada@example.test");
  EXPECT_EQ(r->groups, (std::vector<std::string>{"editors", "admins"}));
}

}  // namespace
}  // namespace palvin::testing
