// A fake identity provider on 127.0.0.1 for sign-in tests: the hosted authorize page, the
// token endpoint and the pool's key set, signing identity tokens with a throw-away RSA key
// made in-process. Every answer can be scripted per test.
//
//   FakeIdentityProvider idp;                          // pool "eu-test-1_pool", client "test-client"
//   services.idp_hosted_url = idp.origin();           // authorize and token endpoints
//   services.idp_issuer_url = idp.origin();           // issuer = origin + "/" + pool id
//   idp.token.email = "ada@example.test";             // claims of the next identity token
//   idp.token.kid = "other";                          // a header kid the key set lacks
//   std::string page = browse(authorize_url);          // what a browser would do
//
// The authorize page redirects to the request's redirect_uri with a fresh code and the
// request's state (or with an error). The token endpoint checks the code, the client id,
// the redirect URI and the PKCE verifier against the challenge before it answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_tls.hpp"

namespace httplib {
class Server;
}

namespace palvin::testing {

// What the next identity token says and how it is signed.
struct TokenScript {
  std::string alg = "RS256";                     // header alg; "none" leaves the signature empty
  std::optional<std::string> kid = "test-key-1";  // header kid; nullopt: none
  std::optional<std::string> aud;                // default: the client id
  std::optional<std::string> iss;                // default: the issuer
  std::int64_t exp_offset = 3600;                // exp = now + offset
  bool bad_signature = false;                    // flip a byte of the signature
  std::string sub = "user-sub-1";
  std::optional<std::string> email = "ada@example.test";
  std::optional<std::vector<std::string>> groups = std::vector<std::string>{"editors", "admins"};
};

// How the authorize page answers.
struct AuthorizeScript {
  std::optional<std::string> error;              // redirect with error=… instead of a code
  std::optional<std::string> error_description;
  bool drop_state = false;                       // redirect without state
  std::optional<std::string> replace_state;      // redirect with this state instead
};

// How the token endpoint and the key set answer.
struct EndpointScript {
  std::optional<int> status;          // replaces the status
  std::optional<std::string> body;    // replaces the body
  std::chrono::milliseconds stall{0};  // wait before answering
};

class FakeIdentityProvider {
 public:
  explicit FakeIdentityProvider(std::string pool_id = "eu-test-1_pool", std::string client_id = "test-client",
                                std::optional<TestTls> tls = std::nullopt);
  ~FakeIdentityProvider();
  FakeIdentityProvider(const FakeIdentityProvider&) = delete;
  FakeIdentityProvider& operator=(const FakeIdentityProvider&) = delete;

  std::string origin() const;
  std::string issuer() const { return origin() + "/" + pool_id_; }
  const std::string& pool_id() const { return pool_id_; }
  const std::string& client_id() const { return client_id_; }

  // Scripts; change them before the request they concern.
  TokenScript token;
  AuthorizeScript authorize;
  EndpointScript token_endpoint;
  EndpointScript jwks_endpoint;
  std::int64_t expires_in = 3600;
  bool omit_refresh_token = false;
  // Key ids published in the key set (all with the one key); default {"test-key-1"}.
  std::vector<std::string> published_kids = {"test-key-1"};
  // Clock of exp (Unix seconds); default: the system clock.
  std::int64_t now_unix() const;
  std::optional<std::int64_t> fixed_now;

  // A signed token for the given header and payload JSON (RS256 with the provider's key).
  std::string sign(const std::string& header_json, const std::string& payload_json) const;
  // The identity token the token endpoint would issue now.
  std::string make_id_token() const;
  // The key set document.
  std::string jwks_json() const;

  // Recorded traffic.
  std::vector<std::string> authorize_queries() const;  // raw query texts, in order
  std::vector<std::string> token_bodies() const;       // raw form bodies, in order
  std::vector<std::map<std::string, std::string>> token_headers() const;
  int jwks_hits() const;

 private:
  void wait_stall(std::chrono::milliseconds d);

  std::string pool_id_;
  std::string client_id_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  struct Grant {
    std::string client_id, redirect_uri, challenge;
  };
  std::map<std::string, Grant> grants_;  // by code
  int next_code_ = 0;
  std::vector<std::string> authorize_queries_;
  std::vector<std::string> token_bodies_;
  std::vector<std::map<std::string, std::string>> token_headers_;
  int jwks_hits_ = 0;
};

// Acts as the browser: GETs the authorize URL, then follows its redirect to the loopback
// callback. Returns the callback's answer as "STATUS\nBODY", or "no answer" when the
// callback closed without one, or "authorize answered STATUS" when there was no redirect.
std::string browse(const std::string& authorize_url);

// Sends raw bytes to a loopback port and returns whatever comes back before the close.
std::string send_raw(int port, const std::string& bytes);

}  // namespace palvin::testing
