// Whole sign-ins against the fake provider: start, callback, exchange, verification, the
// session saved and held; and every refusal on the way.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "auth/session_store.hpp"
#include "auth_fixture.hpp"
#include "support/forward_proxy.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace palvin::testing {
namespace {

url::FormPairs query_pairs(const std::string& u) {
  const auto parsed = url::parse(u);
  return url::form_urlencoded_parse(parsed->query().value_or(""));
}

TEST(SignIn, SucceedsSavesAndSurvivesARestart) {
  AuthRig rig;
  rig.idp.fixed_now = 1'800'000'000;
  auto env = rig.env();
  env.unix_now = [] { return std::int64_t{1'800'000'000}; };
  auto state = auth::init_auth_state(env);
  EXPECT_EQ(auth::get_auth_session(*state), (auth::AuthSession{false, true, std::nullopt, {}}));

  auto url = auth::start_login(*state);
  ASSERT_TRUE(url.ok()) << url.error().display();
  // The authorize request: exactly seven pairs in order.
  const auto pairs = query_pairs(*url);
  ASSERT_EQ(pairs.size(), 7u);
  const std::vector<std::string> keys = {"client_id", "response_type", "scope", "redirect_uri",
                                         "state", "code_challenge_method", "code_challenge"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(pairs[i].first, keys[i]);
  EXPECT_EQ(pairs[1].second, "code");
  EXPECT_EQ(pairs[2].second, "openid email profile");
  EXPECT_NE(url->find("scope=openid+email+profile"), std::string::npos);
  EXPECT_EQ(url->rfind(rig.idp.origin() + "/oauth2/authorize?", 0), 0u);
  EXPECT_EQ(rig.browser->last_answer(), "200\n" + std::string(auth::detail::kSuccessPage));

  auto view = auth::complete_login(*state);
  ASSERT_TRUE(view.ok()) << view.error().display();
  EXPECT_EQ(*view, (auth::AuthSession{true, true, "ada@example.test", {"editors", "admins"}}));
  EXPECT_EQ(rig.sleeps, 0);  // the callback had arrived before the first check

  // The token request: the form in order, no User-Agent, no authorization header.
  const auto bodies = rig.idp.token_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].rfind("grant_type=authorization_code&client_id=test-client&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0), 0u);
  const auto headers = rig.idp.token_headers()[0];
  EXPECT_EQ(headers.count("User-Agent"), 0u);
  EXPECT_EQ(headers.count("Authorization"), 0u);
  EXPECT_EQ(headers.at("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(rig.idp.jwks_hits(), 1);

  // Saved exactly as built.
  auto saved = auth::load_session(*rig.store);
  ASSERT_TRUE(saved.ok() && saved->has_value());
  const auth::StoredSession& s = **saved;
  EXPECT_EQ(s.access_token, "access-token-value");
  EXPECT_EQ(s.refresh_token, "refresh-token-value");
  EXPECT_EQ(s.token_type, "Bearer");
  EXPECT_EQ(s.expires_at, 1'800'000'000 + 3600);
  EXPECT_EQ(s.sub, "user-sub-1");

  // A restart on the same store is still signed in.
  auto again = auth::init_auth_state(rig.env());
  EXPECT_EQ(auth::get_auth_session(*again), (auth::AuthSession{true, true, "ada@example.test", {"editors", "admins"}}));
  EXPECT_TRUE(rig.error_lines.empty());

  // Sign-out deletes the entry.
  auto out = auth::logout(*again);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (auth::AuthSession{false, true, std::nullopt, {}}));
  EXPECT_FALSE(rig.store->read(auth::kSessionService, auth::kSessionAccount)->has_value());
}

TEST(SignIn, TokenWithoutOptionalClaimsAndRefreshToken) {
  AuthRig rig;
  rig.idp.token.email.reset();
  rig.idp.token.groups.reset();
  rig.idp.omit_refresh_token = true;
  auto state = rig.state();
  ASSERT_TRUE(auth::start_login(*state).ok());
  auto view = auth::complete_login(*state);
  ASSERT_TRUE(view.ok()) << view.error().display();
  EXPECT_EQ(*view, (auth::AuthSession{true, true, std::nullopt, {}}));
  const auto text = *rig.store->read(auth::kSessionService, auth::kSessionAccount);
  EXPECT_NE(text->find(R"("refresh_token":"")"), std::string::npos);
  EXPECT_NE(text->find(R"("email":null,"groups":[])"), std::string::npos);
}

TEST(SignIn, FlowRefusals) {
  AuthRig rig;
  auto state = rig.state(rig.recorder);
  auto none = auth::complete_login(*state);
  EXPECT_EQ(none.error().display(), "Unauthorized: Login has not been started.");

  ASSERT_TRUE(auth::start_login(*state).ok());
  auto second = auth::start_login(*state);
  EXPECT_EQ(second.error().display(), "Unauthorized: Sign-in is already in progress.");
  // The first listener still runs: the browser step completes the sign-in.
  EXPECT_EQ(browse(rig.recorder->seen().at(0)).substr(0, 3), "200");
  EXPECT_TRUE(auth::complete_login(*state).ok());
  EXPECT_EQ(auth::complete_login(*state).error().display(), "Unauthorized: Login has not been started.");
}

TEST(SignIn, CallbackOutcomesAreRefusedBeforeAnyProviderRequest) {
  struct Case {
    const char* name;
    std::function<void(FakeIdentityProvider&)> script;
    std::string want;
    std::string page_start;
  };
  const std::vector<Case> cases = {
      {"state mismatch", [](auto& idp) { idp.authorize.replace_state = "forged"; },
       "Unauthorized: OAuth state mismatch. Start sign-in again.", "200"},
      {"no state", [](auto& idp) { idp.authorize.drop_state = true; },
       "Unauthorized: OAuth state mismatch. Start sign-in again.", "200"},
      {"provider error with markup",
       [](auto& idp) {
         idp.authorize.error = "access_denied";
         idp.authorize.error_description = "User <b>cancelled</b>";
       },
       "Unauthorized: Unauthorized: User <b>cancelled</b>",
       "400\n<html><body><h1>Sign-in stopped</h1><p>User &lt;b&gt;cancelled&lt;/b&gt;</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthRig rig;
    c.script(rig.idp);
    auto state = rig.state();
    ASSERT_TRUE(auth::start_login(*state).ok());
    EXPECT_EQ(rig.browser->last_answer().substr(0, c.page_start.size()), c.page_start);
    auto r = auth::complete_login(*state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.want);
    EXPECT_TRUE(rig.idp.token_bodies().empty());
    EXPECT_EQ(rig.idp.jwks_hits(), 0);
    EXPECT_FALSE(state->pending);
    // A new sign-in is accepted afterwards.
    EXPECT_TRUE(auth::start_login(*state).ok());
  }
}

TEST(SignIn, RequestWithoutCodeGetsNoAnswer) {
  AuthRig rig;
  auto state = rig.state(rig.recorder);
  ASSERT_TRUE(auth::start_login(*state).ok());
  EXPECT_EQ(send_raw(rig.port, "GET /callback?state=x HTTP/1.1\r\n\r\n"), "");
  auto r = auth::complete_login(*state);
  EXPECT_EQ(r.error().display(), "Unauthorized: Unauthorized: OAuth callback missing authorization code.");
}

TEST(SignIn, OnlyTheRealCallbackEndsIt) {
  AuthRig rig;
  auto state = rig.state(rig.recorder);
  ASSERT_TRUE(auth::start_login(*state).ok());
  const std::string not_found =
      auth::detail::http_answer(auth::detail::kStatusNotFound, auth::detail::kNotFoundPage);
  const std::string forged = "?code=forged&state=" + state->pending->state;
  EXPECT_EQ(send_raw(rig.port, ""), "");
  EXPECT_EQ(send_raw(rig.port, "GET /elsewhere" + forged + " HTTP/1.1\r\n\r\n"), not_found);
  EXPECT_EQ(send_raw(rig.port, "HEAD /callback" + forged + " HTTP/1.1\r\n\r\n"), not_found);
  EXPECT_FALSE(state->pending->callback_result->peek());
  // The browser's redirect then completes the sign-in with its own code.
  EXPECT_EQ(browse(rig.recorder->seen().at(0)).substr(0, 3), "200");
  auto view = auth::complete_login(*state);
  ASSERT_TRUE(view.ok()) << view.error().display();
  EXPECT_TRUE(view->authenticated);
  const auto bodies = rig.idp.token_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("&code=code-1&"), std::string::npos);
}

TEST(SignIn, TimesOutAfter120ChecksAndFreesThePort) {
  AuthRig rig;
  auto state = rig.state(rig.recorder);
  ASSERT_TRUE(auth::start_login(*state).ok());
  auto r = auth::complete_login(*state);
  EXPECT_EQ(r.error().display(), "Unauthorized: Login timed out.");
  EXPECT_EQ(rig.sleeps, 120);
  EXPECT_EQ(rig.slept_ms, 60'000);
  // The listener is closed: the port binds again and a new sign-in is accepted.
  EXPECT_EQ(send_raw(rig.port, "GET /cb?code=x HTTP/1.1\r\n\r\n"), "connect failed");
  EXPECT_TRUE(auth::start_login(*state).ok());
}

TEST(SignIn, CallbackArrivingDuringTheWait) {
  AuthRig rig;
  auto env = rig.env(rig.recorder);
  // The browser acts after the third empty check.
  env.sleep = [&rig](std::chrono::milliseconds) {
    if (++rig.sleeps == 3) browse(rig.recorder->seen().at(0));
  };
  auto state = auth::init_auth_state(env);
  ASSERT_TRUE(auth::start_login(*state).ok());
  std::optional<Result<auth::AuthSession>> r;
  r.emplace(auth::complete_login(*state));
  ASSERT_TRUE(r->ok()) << r->error().display();
  EXPECT_GE(rig.sleeps, 3);
  EXPECT_LT(rig.sleeps, 120);
}

TEST(SignIn, StartRefusals) {
  {
    AuthRig rig;
    write_file(rig.dir.path() / "auth.json", config_json(rig.idp, rig.port, "REPLACE_ME"));
    auto state = rig.state();
    EXPECT_EQ(auth::start_login(*state).error().display(),
              "Service unavailable: Authentication is not configured for this build.");
  }
  {
    AuthRig rig;
    std::filesystem::remove(rig.dir.path() / "auth.json");
    auto state = rig.state();
    EXPECT_EQ(auth::start_login(*state).error().display(),
              "Service unavailable: Authentication is unavailable: invalid bundled configuration.");
  }
  {
    AuthRig rig;
    auto busy = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(rig.port)});
    ASSERT_TRUE(busy.ok());
    auto state = rig.state();
    EXPECT_EQ(auth::start_login(*state).error().display(),
              "IO error: unable to bind OAuth callback listener: Address already in use (os error 98)");
    EXPECT_FALSE(state->pending);
  }
  // An authorize URL that cannot be built fails with the URL parser's reason; the sign-in is
  // withdrawn and the browser never opened.
  struct UrlCase {
    std::optional<std::string> hosted_origin;
    std::string domain;
    std::string want;
  };
  const std::vector<UrlCase> url_cases = {
      {"http://127.0.0.1:99999", "palvin-test", "IO error: invalid port number"},
      {"not a url", "palvin-test", "IO error: relative URL without a base"},
      {std::nullopt, "my pool", "IO error: invalid domain character"},
      {std::nullopt, "[pool", "IO error: invalid IPv6 address"},
  };
  for (const auto& c : url_cases) {
    SCOPED_TRACE(c.want);
    AuthRig rig;
    std::string config = config_json(rig.idp, rig.port);
    config.replace(config.find("palvin-test"), std::string("palvin-test").size(), c.domain);
    write_file(rig.dir.path() / "auth.json", config);
    auto env = rig.env(rig.recorder);
    env.hosted_origin = c.hosted_origin;
    auto state = auth::init_auth_state(env);
    EXPECT_EQ(auth::start_login(*state).error().display(), c.want);
    EXPECT_FALSE(state->pending);
    EXPECT_TRUE(rig.recorder->seen().empty());
    EXPECT_EQ(send_raw(rig.port, "GET /callback?code=x HTTP/1.1\r\n\r\n"), "connect failed");
  }
  {
    AuthRig rig;
    rig.recorder->fail_with = "no handler";
    auto state = rig.state(rig.recorder);
    EXPECT_EQ(auth::start_login(*state).error().display(), "IO error: Could not open the sign-in page: no handler");
    EXPECT_FALSE(state->pending);
    // The listener was closed with the sign-in.
    EXPECT_EQ(send_raw(rig.port, "GET /cb?code=x HTTP/1.1\r\n\r\n"), "connect failed");
  }
}

TEST(SignIn, ProviderAndTokenRefusals) {
  struct Case {
    const char* name;
    std::function<void(FakeIdentityProvider&)> script;
    std::string want;
    int jwks_hits;
  };
  const std::vector<Case> cases = {
      {"wrong kid", [](auto& idp) { idp.token.kid = "rotated-away"; }, "Unauthorized: id token signing key not found", 1},
      {"no kid", [](auto& idp) { idp.token.kid.reset(); }, "Unauthorized: id token missing kid", 1},
      {"expired", [](auto& idp) { idp.token.exp_offset = -120; },
       "Unauthorized: id token verification failed: expired signature", 1},
      {"wrong audience", [](auto& idp) { idp.token.aud = "someone-else"; },
       "Unauthorized: id token verification failed: invalid audience", 1},
      {"wrong issuer", [](auto& idp) { idp.token.iss = "https://127.0.0.1:1/other_pool"; },
       "Unauthorized: id token verification failed: invalid issuer", 1},
      {"bad signature", [](auto& idp) { idp.token.bad_signature = true; },
       "Unauthorized: id token verification failed: invalid signature", 1},
      {"alg none", [](auto& idp) { idp.token.alg = "none"; }, "Unauthorized: unsupported id token algorithm", 0},
      {"HS256", [](auto& idp) { idp.token.alg = "HS256"; }, "Unauthorized: unsupported id token algorithm", 0},
      {"token endpoint 500",
       [](auto& idp) {
         idp.token_endpoint.status = 500;
         idp.token_endpoint.body = R"({"error":"server_error"})";
       },
       R"(Unauthorized: token exchange rejected: {"error":"server_error"})", 0},
      {"token reply without id_token",
       [](auto& idp) { idp.token_endpoint.body = R"({"access_token":"a","token_type":"B","expires_in":1})"; },
       "Service unavailable: invalid token response: missing field `id_token`", 0},
      {"key set answered 500 with valid keys", [](auto& idp) { idp.jwks_endpoint.status = 500; }, "", 1},
      {"key set garbled", [](auto& idp) { idp.jwks_endpoint.body = "<html>"; },
       "Service unavailable: invalid jwks response: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'",
       1},
      {"token reply over the size limit",
       [](auto& idp) { idp.token_endpoint.body = std::string(auth::kMaxIdpBodyBytes + 1, ' '); },
       "Service unavailable: invalid token response: response body larger than 1048576 bytes", 0},
      {"token reply at the size limit",
       [](auto& idp) {
         std::string body = R"({"access_token":"a","token_type":"B","expires_in":1})";
         body.append(auth::kMaxIdpBodyBytes - body.size(), ' ');
         idp.token_endpoint.body = body;
       },
       "Service unavailable: invalid token response: missing field `id_token`", 0},
      {"key without n", [](auto& idp) { idp.jwks_endpoint.body = R"({"keys":[{"kid":"test-key-1","e":"AQAB"}]})"; },
       "Service unavailable: jwks key missing n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthRig rig;
    c.script(rig.idp);
    auto state = rig.state();
    ASSERT_TRUE(auth::start_login(*state).ok());
    auto r = auth::complete_login(*state);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().display();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), c.want);
      EXPECT_FALSE(state->session);
      EXPECT_FALSE(rig.store->read(auth::kSessionService, auth::kSessionAccount)->has_value());
    }
    EXPECT_EQ(rig.idp.jwks_hits(), c.jwks_hits);
  }
}

TEST(TokenReply, LifetimeLimits) {
  const std::string out_of_range =
      "expires_in out of range: a lifetime from 0 to 315360000 seconds is accepted";
  struct Case {
    std::string expires_in;  // JSON number text
    std::optional<std::int64_t> want;  // nullopt: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"3600", 3600, ""},
      {"315360000", 315'360'000, ""},
      {"315360001", std::nullopt, out_of_range},
      {"-1", std::nullopt, out_of_range},
      {"9223372036854775807", std::nullopt, out_of_range},
      {"-9223372036854775808", std::nullopt, out_of_range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    const auto r = auth::parse_token_response(R"({"access_token":"a","id_token":"i","token_type":"Bearer","expires_in":)" +
                                              c.expires_in + "}");
    if (c.want) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(r->expires_in, *c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // Past the 64-bit range and fractions are refused by the reader itself.
  EXPECT_FALSE(auth::parse_token_response(
                   R"({"access_token":"a","id_token":"i","token_type":"B","expires_in":9223372036854775808})")
                   .ok());
  EXPECT_FALSE(auth::parse_token_response(R"({"access_token":"a","id_token":"i","token_type":"B","expires_in":1.5})").ok());
}

TEST(TokenReply, ExpiryNeverWraps) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(auth::expiry_time(1'800'000'000, 3600), 1'800'003'600);
  EXPECT_EQ(auth::expiry_time(kMax - 10, auth::kMaxExpiresInSeconds), kMax);
  EXPECT_EQ(auth::expiry_time(kMax - auth::kMaxExpiresInSeconds, auth::kMaxExpiresInSeconds), kMax);
  EXPECT_EQ(auth::expiry_time(kMin, -1), kMin);
}

TEST(SignIn, TokenLifetimeAtAndPastTheLimits) {
  struct Case {
    std::int64_t expires_in;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {auth::kMaxExpiresInSeconds, true},
      {0, true},
      {auth::kMaxExpiresInSeconds + 1, false},
      {-1, false},
      {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    AuthRig rig;
    rig.idp.expires_in = c.expires_in;
    rig.idp.fixed_now = 1'800'000'000;
    auto env = rig.env();
    env.unix_now = [] { return std::int64_t{1'800'000'000}; };
    auto state = auth::init_auth_state(env);
    ASSERT_TRUE(auth::start_login(*state).ok());
    auto r = auth::complete_login(*state);
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(state->session->expires_at, 1'800'000'000 + c.expires_in);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(),
                "Service unavailable: invalid token response: expires_in out of range: a lifetime from 0 to "
                "315360000 seconds is accepted");
      EXPECT_FALSE(state->session);
      EXPECT_EQ(rig.idp.jwks_hits(), 0);
    }
  }
}

TEST(SignIn, StalledProviderEndsAtTheTimeLimit) {
  for (bool stall_token : {true, false}) {
    SCOPED_TRACE(stall_token ? "token endpoint" : "key set");
    AuthRig rig;
    (stall_token ? rig.idp.token_endpoint : rig.idp.jwks_endpoint).stall = std::chrono::seconds(30);
    auto env = rig.env();
    env.http.timeout = std::chrono::milliseconds(300);
    auto state = auth::init_auth_state(env);
    ASSERT_TRUE(auth::start_login(*state).ok());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = auth::complete_login(*state);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), std::string("Service unavailable: ") +
                                       (stall_token ? "token exchange failed: " : "jwks fetch failed: ") +
                                       "operation timed out after 300 ms");
  }
}

TEST(SignIn, UnreachableProvider) {
  AuthRig rig;
  auto env = rig.env();
  env.hosted_origin = "http://127.0.0.1:" + std::to_string(free_port());
  auto state = auth::init_auth_state(env);
  // The authorize page lies on the unreachable origin too, so the browser step is done by hand.
  auto launcher_state = auth::start_login(*state);
  ASSERT_TRUE(launcher_state.ok());
  send_raw(rig.port, "GET /callback?code=c&state=" + state->pending->state + " HTTP/1.1\r\n\r\n");
  auto r = auth::complete_login(*state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("Service unavailable: token exchange failed: ", 0), 0u) << r.error().display();
}

TEST(SignIn, StoreRefusalKeepsTheEarlierSession) {
  AuthRig rig;
  auto state = rig.state();
  ASSERT_TRUE(auth::start_login(*state).ok());
  ASSERT_TRUE(auth::complete_login(*state).ok());
  rig.idp.token.email = "second@example.test";
  rig.store->fail_write = "keyring is locked";
  ASSERT_TRUE(auth::start_login(*state).ok());
  auto r = auth::complete_login(*state);
  EXPECT_EQ(r.error().display(), "IO error: keyring is locked");
  EXPECT_EQ(auth::get_auth_session(*state).email, "ada@example.test");
}

TEST(SignIn, SessionLargerThanTheStoreKeepsIsRefused) {
  AuthRig rig;
  auto state = rig.state();
  ASSERT_TRUE(auth::start_login(*state).ok());
  ASSERT_TRUE(auth::complete_login(*state).ok());
  const std::string before = **rig.store->read(auth::kSessionService, auth::kSessionAccount);
  // A 900 KB access token fits the token reply's limit but not the credential store.
  rig.idp.token_endpoint.body = R"({"access_token":")" + std::string(900'000, 'a') + R"(","id_token":")" +
                                rig.idp.make_id_token() + R"(","token_type":"Bearer","expires_in":3600})";
  ASSERT_TRUE(auth::start_login(*state).ok());
  auto r = auth::complete_login(*state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("IO error: the session is too large to keep: 9", 0), 0u) << r.error().display();
  EXPECT_NE(r.error().display().find("the credential store keeps at most 262144"), std::string::npos);
  // The earlier session stays, in memory and in the store, and a restart still reads it.
  EXPECT_EQ(**rig.store->read(auth::kSessionService, auth::kSessionAccount), before);
  EXPECT_EQ(state->session->access_token, "access-token-value");
  auto again = auth::init_auth_state(rig.env());
  EXPECT_TRUE(auth::get_auth_session(*again).authenticated);
  EXPECT_TRUE(rig.error_lines.empty());
}

TEST(SignOut, EndsASignInInProgressAndRefusalKeepsState) {
  AuthRig rig;
  auto state = rig.state(rig.recorder);
  // Nobody signed in, no entry: succeeds.
  EXPECT_TRUE(auth::logout(*state).ok());
  ASSERT_TRUE(auth::start_login(*state).ok());
  ASSERT_TRUE(auth::logout(*state).ok());
  EXPECT_FALSE(state->pending);
  EXPECT_EQ(send_raw(rig.port, "GET /cb?code=x HTTP/1.1\r\n\r\n"), "connect failed");
  EXPECT_EQ(auth::complete_login(*state).error().display(), "Unauthorized: Login has not been started.");

  // Refused deletion: still signed in, the pending sign-in untouched.
  auto signed_in = rig.state();
  ASSERT_TRUE(auth::start_login(*signed_in).ok());
  ASSERT_TRUE(auth::complete_login(*signed_in).ok());
  ASSERT_TRUE(auth::start_login(*signed_in).ok());
  rig.store->fail_remove = "keyring refused";
  EXPECT_EQ(auth::logout(*signed_in).error().display(), "IO error: keyring refused");
  EXPECT_TRUE(auth::get_auth_session(*signed_in).authenticated);
  EXPECT_TRUE(signed_in->pending);
}

TEST(SignIn, SecretsStayOutOfErrors) {
  AuthRig rig;
  rig.idp.token_endpoint.body = R"({"access_token":"SECRET-ACCESS","id_token":"SECRET-ID)";
  auto state = rig.state();
  ASSERT_TRUE(auth::start_login(*state).ok());
  auto r = auth::complete_login(*state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().find("SECRET"), std::string::npos) << r.error().display();
  EXPECT_EQ(r.error().display().rfind("Service unavailable: invalid token response: ", 0), 0u);
}

TEST(SignIn, FollowsTheProxyVariablesAndKeepsTheProxysPasswordOutOfErrors) {
  {
    AuthRig rig;
    ForwardProxy proxy{"127.0.0.5"};
    auto env = rig.env();
    env.http.proxy_environment.variables = {{"http_proxy", proxy.url()}};
    auto state = auth::init_auth_state(env);
    ASSERT_TRUE(auth::start_login(*state).ok());
    const auto r = auth::complete_login(*state);
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The token exchange and the key set, both through the proxy.
    ASSERT_EQ(proxy.requests().size(), 2u);
    for (const auto& request : proxy.requests()) EXPECT_EQ(request.target.rfind(rig.idp.origin(), 0), 0u) << request.target;
  }
  AuthRig rig;
  auto env = rig.env();
  env.http.proxy_environment.variables = {{"http_proxy", "http://alice:Zq9/Kx7w@127.0.0.1:" + std::to_string(free_port())}};
  auto state = auth::init_auth_state(env);
  ASSERT_TRUE(auth::start_login(*state).ok());
  const auto r = auth::complete_login(*state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "Service unavailable: token exchange failed: The proxy address in http_proxy cannot be read.");
}

}  // namespace
}  // namespace palvin::testing
