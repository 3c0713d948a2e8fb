// A proxy's user name and password on every attempt of a request: libcurl retries a request
// whose kept-alive connection closed before any answer on a new connection, and decodes the
// credentials it keeps once more for it. Through a proxy that closes each kept-alive
// connection at its second request, every attempt carries what the curl program sends (the
// credentials decoded once) and no request fails, over HTTP and SOCKS5 alike.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

TEST(ProxyKeepAlive, EveryAttemptCarriesTheCredentialsDecodedOnce) {
  struct Case {
    const char* userinfo;       // as the proxy URL writes it
    const char* sent;           // USER:PASSWORD as the curl program sends it
    const char* authorization;  // "Basic " + base64 of `sent`
    bool stays_the_same;        // `sent` decoded again is `sent`
  };
  const Case cases[] = {
      {"usr:a%2541", "usr:a%41", "Basic dXNyOmElNDE=", false},
      {"usr:a%2500", "usr:a%00", "Basic dXNyOmElMDA=", false},
      {"usr:a%2525", "usr:a%25", "Basic dXNyOmElMjU=", false},
      {"us%2541r:pw", "us%41r:pw", "Basic dXMlNDFyOnB3", false},
      {"usr:pw%25", "usr:pw%", "Basic dXNyOnB3JQ==", true},
      {"usr:a%41", "usr:aA", "Basic dXNyOmFB", true},
      {"usr:s3cret", "usr:s3cret", "Basic dXNyOnMzY3JldA==", true},
  };
  FixtureServer origin{"127.0.0.2"};
  const char* const paths[] = {"/", "/a", "/b", "/c", "/d"};
  for (const char* path : paths) origin.set(path, FixtureResponse::html(std::string("page ") + path));
  for (const std::string scheme : {"http", "socks5h"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(scheme + " " + c.userinfo);
      ForwardProxy proxy;
      proxy.drop_each_second_request();
      // As a proxy does, credentials other than its own are refused (SOCKS5: all are taken).
      if (scheme == "http") proxy.require_credentials(c.authorization);
      HttpClientOptions options;
      options.user_agent = "test";
      options.proxy_environment.variables = {
          {"http_proxy", scheme + "://" + c.userinfo + "@127.0.0.1:" + std::to_string(proxy.port())}};
      const auto client = *build_http_client(std::move(options));
      for (const char* path : paths) {
        SCOPED_TRACE(path);
        const HttpResult r = client->get(origin.url(path));
        if (const auto* failure = std::get_if<HttpFailure>(&r)) {
          ADD_FAILURE() << failure->text;
          continue;
        }
        EXPECT_EQ(std::get<HttpResponse>(r).body, std::string("page ") + path);
      }
      for (const auto& request : proxy.requests()) {
        EXPECT_EQ(request.proxy_authorization, scheme == "http" ? std::string(c.authorization) : std::string(c.sent));
      }
      // Credentials that another decoding leaves as they are still keep their connections
      // alive (the proxy saw second requests on them, and the retries that followed).
      if (c.stays_the_same) {
        EXPECT_GT(proxy.dropped(), 0u);
      }
    }
  }
}

TEST(ProxyKeepAlive, ASecondDecodingChangesCredentialsThatStillHoldAnEscape) {
  struct Case {
    const char* user;
    const char* password;
    bool changes;
  };
  const Case cases[] = {
      {"usr", "a%2541", true},  {"usr", "a%2500", true},  {"usr", "a%2525", true},  {"us%2541r", "pw", true},
      {"usr", "%252f", true},   {"usr", "pw%25", false},  {"usr", "a%41", false},   {"usr", "s3cret", false},
      {"usr", "%25zz", false},  {"usr", "%254", false},   {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    EXPECT_EQ(second_decoding_changes({c.user, c.password}), c.changes);
  }
}

}  // namespace
}  // namespace palvin::net
