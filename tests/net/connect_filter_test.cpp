// The HTTP client's connect-time address filter, where its connect-to entries send a
// connection, and its keep-the-prefix body mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "support/fixture_server.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

// Builds a client that sends the given user agent and asks `filter` about each address before
// connecting to it.
HttpClientHandle client_allowing(std::function<bool(const IpAddress&)> filter) {
  HttpClientOptions options;
  options.user_agent = "test";
  options.connect_filter = std::move(filter);
  return *build_http_client(std::move(options));
}

bool only(const IpAddress& ip, std::uint8_t last) { return ip == IpAddress::v4_of(127, 0, 0, last); }

// The filter is asked on every connection, whether it is the first request or a redirect hop, so
// the refusal takes the same form both ways.
TEST(ConnectFilter, RefusesTheConnectedAddressOnEveryHop) {
  FixtureServer one("127.0.0.1");
  FixtureServer two("127.0.0.2");
  one.set("/", FixtureResponse::html("one"));
  one.set("/to-two", FixtureResponse::redirect(two.url("/")));
  two.set("/", FixtureResponse::html("two"));
  const auto client = client_allowing([](const IpAddress& ip) { return only(ip, 1); });

  auto ok = client->get(one.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(ok));
  EXPECT_EQ(std::get<HttpResponse>(ok).body, "one");

  // A direct request to the refused address fails with DestinationRefused instead of connecting.
  auto direct = client->get(two.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(direct));
  EXPECT_EQ(std::get<HttpFailure>(direct).kind, HttpFailureKind::DestinationRefused);

  // fetch_page follows the redirect from one to two; the refusal on that hop comes back as a
  // network FetchFailure with destination_refused set.
  const auto hop = fetch_page(*client, *url::parse(one.url("/to-two")));
  ASSERT_TRUE(std::holds_alternative<FetchFailure>(hop));
  EXPECT_TRUE(std::get<FetchFailure>(hop).destination_refused);
  EXPECT_EQ(std::get<FetchFailure>(hop).error, FetchError::network(kDestinationRefusedText));
  // Two received nothing, so the hop was refused before any request was sent. One counts a single
  // hit, so the redirect was not retried.
  EXPECT_TRUE(two.requests().empty());
  EXPECT_EQ(one.hits("/to-two"), 1u);
}

// The filter admits every address, so a failed connect is a plain Network failure with
// destination_refused unset, not a refusal.
TEST(ConnectFilter, UnreachablePortIsAnOrdinaryNetworkFailure) {
  const auto client = client_allowing([](const IpAddress&) { return true; });
  const auto r = fetch_page(*client, *url::parse("http://127.0.0.1:9/"));
  ASSERT_TRUE(std::holds_alternative<FetchFailure>(r));
  EXPECT_FALSE(std::get<FetchFailure>(r).destination_refused);
  EXPECT_EQ(std::get<FetchFailure>(r).error.kind, FetchError::Kind::Network);
}

// A checked client takes its proxy variables from its options (none here): a proxy named in
// the process environment is not used.
TEST(ConnectFilter, TheEnvironmentsProxyIsNotUsed) {
  FixtureServer target("127.0.0.1");
  FixtureServer proxy("127.0.0.2");
  target.set("/", FixtureResponse::html("direct"));
  proxy.set_handler("/", [](const testing::ReceivedRequest&) { return FixtureResponse::html("via proxy"); });
  // The earlier value is saved so it can be restored. An empty result is treated as unset.
  const std::string saved = std::getenv("http_proxy") ? std::getenv("http_proxy") : "";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  const auto client = client_allowing([](const IpAddress& ip) { return only(ip, 1); });
  auto r = client->get(target.url("/"));
  // The environment is restored before any ASSERT, because a failing ASSERT returns early and
  // would leave the variable set for later tests.
  if (saved.empty()) {
    ::unsetenv("http_proxy");
  } else {
    ::setenv("http_proxy", saved.c_str(), 1);
  }
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r));
  EXPECT_EQ(std::get<HttpResponse>(r).body, "direct");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(ConnectPoint, FollowsTheEntriesAsTheTransportDoes) {
  struct Case {
    const char* why;
    std::string host;
    std::uint16_t port;
    std::vector<std::string> entries;
    ConnectPoint expected;
  };
  const std::vector<Case> cases = {
      {"no entries", "site.test", 80, {}, {"site.test", 80}},
      {"host and port match", "site.test", 80, {"site.test:80:127.0.0.2:8080"}, {"127.0.0.2", 8080}},
      {"host matched without case", "site.test", 80, {"SITE.Test:80:127.0.0.2:8080"}, {"127.0.0.2", 8080}},
      {"another port", "site.test", 443, {"site.test:80:127.0.0.2:8080"}, {"site.test", 443}},
      {"a longer host", "site.test", 80, {"site.test.example:80:127.0.0.2:8080"}, {"site.test", 80}},
      {"a shorter host", "site.test", 80, {"site.tes:80:127.0.0.2:8080"}, {"site.test", 80}},
      {"empty host and port match any", "a.test", 81, {"::10.0.0.1:"}, {"10.0.0.1", 81}},
      {"empty connect host keeps the host", "a.test", 80, {"a.test:80::9090"}, {"a.test", 9090}},
      {"bracketed IPv6 connect host", "inner.test", 8080, {"inner.test:8080:[::1]:8080"}, {"::1", 8080}},
      {"IPv6 URL host", "[::1]", 80, {"[::1]:80:127.0.0.2:81"}, {"127.0.0.2", 81}},
      {"IPv6 URL host unmatched", "[::1]", 80, {"[::2]:80:127.0.0.2:81"}, {"::1", 80}},
      {"the first match wins", "site.test", 80,
       {"x.test:80:127.0.0.9:1", "site.test:80:127.0.0.2:2", "site.test:80:127.0.0.3:3"}, {"127.0.0.2", 2}},
      {"a connect name", "site.test", 80, {"site.test:80:inner.test:81"}, {"inner.test", 81}},
      // Hosts read as a URL's host is read: in their ASCII form.
      {"an entry host beyond ASCII", "xn--bcher-kva.test", 80, {"b\xC3\xBC" "cher.test:80:127.0.0.2:81"},
       {"127.0.0.2", 81}},
      {"a percent-encoded entry host", "xn--bcher-kva.test", 80, {"b%C3%BCcher.test:80:127.0.0.2:81"},
       {"127.0.0.2", 81}},
      {"a connect host beyond ASCII", "site.test", 80, {"site.test:80:b\xC3\xBC" "cher.test:81"},
       {"xn--bcher-kva.test", 81}},
      {"an entry without an ASCII form never matches", "site.test", 80,
       {"site.test:80:xn--a.test:81", "site.test:80:127.0.0.2:82"}, {"127.0.0.2", 82}},
  };
  // A failing case prints its `why`, so one loop can cover every rule.
  for (const auto& c : cases) {
    EXPECT_EQ(connect_point(c.host, c.port, c.entries), c.expected) << c.why;
  }
}

// With a 100-byte cap and truncate mode, a body of exactly 100, of 101, or a gzip body that
// expands past the cap all come back as the first 100 decoded bytes with status 200.
TEST(TruncateAtCap, KeepsThePrefixInsteadOfFailing) {
  FixtureServer site("127.0.0.1");
  site.set("/exact", FixtureResponse::text(std::string(100, 'a')));
  site.set("/over", FixtureResponse::text(std::string(100, 'a') + "b"));
  // Here the cap is crossed only after decoding the gzip, so the cap counts decoded bytes.
  auto gz = FixtureResponse::text(std::string(100, 'a') + std::string(5000, 'c'));
  gz.gzip = true;
  site.set("/gzip", gz);
  HttpClientOptions options;
  const auto client = *build_http_client(std::move(options));
  RequestOptions keep;
  keep.max_body_bytes = 100;
  keep.truncate_at_cap = true;
  for (const char* path : {"/exact", "/over", "/gzip"}) {
    auto r = client->get(site.url(path), keep);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << path;
    EXPECT_EQ(std::get<HttpResponse>(r).body, std::string(100, 'a')) << path;
    EXPECT_EQ(std::get<HttpResponse>(r).status, 200) << path;
  }
  // Without the mode the same answer past the cap fails.
  RequestOptions strict;
  // With the same cap but truncate_at_cap left unset, the 101-byte answer is an HttpFailure of
  // kind DeclaredTooLarge rather than a shortened body.
  strict.max_body_bytes = 100;
  auto r = client->get(site.url("/over"), strict);
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::DeclaredTooLarge);
}

}  // namespace
}  // namespace palvin::net
