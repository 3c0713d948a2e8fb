// Proxies behind the fence: which proxy a request takes (libcurl's reading of the proxy
// variables, no_proxy included), a fenced request sent through a loopback forward proxy with
// its destination judged on every hop while the proxy's own address is never refused, and
// the credentials of a proxy URL kept out of failure texts. The proxy variables are given to
// the clients; the process environment is never read here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

TEST(NoProxy, MatchesHostsAsLibcurlDoes) {
  struct Case {
    const char* host;
    const char* list;
    bool exempt;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.org", "example.com", false},
      {"WWW.Example.com", "example.COM", true},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"a.test", "b.test,a.test", true},
      {"a.test", " b.test , a.test ", true},
      {"a.test", "b.test a.test", true},
      {"a.test", "b.test", false},
      {"a.test", "*", true},
      {"a.test", "b.test,*", false},
      {"a.test", "", false},
      {"192.168.1.7", "192.168.0.0/16", true},
      {"192.169.1.7", "192.168.0.0/16", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.2", "10.0.0.1", false},
      {"10.0.0.2", "10.0.0.1/0", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "::1", true},
      {"[::1]", "0:0::1", true},
      {"[fd00::5]", "fd00::/8", true},
      {"[fe80::1]", "fd00::/8", false},
      {"[2001:db8::1]", "2001:db8::/33", true},
      {"[::1]", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.host, c.list), c.exempt) << c.host << " / " << c.list;
  }
}

TEST(ProxyFor, ReadsTheVariablesAsLibcurlDoes) {
  struct Case {
    const char* why;
    std::map<std::string, std::string, std::less<>> variables;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;
  };
  const std::vector<Case> cases = {
      {"http_proxy for http", {{"http_proxy", "http://a:1"}}, "http", "site.test", "http://a:1"},
      {"upper-case HTTP_PROXY is never read", {{"HTTP_PROXY", "http://a:1"}}, "http", "site.test", std::nullopt},
      {"http_proxy is not for https", {{"http_proxy", "http://a:1"}}, "https", "site.test", std::nullopt},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://b:2"}}, "https", "site.test", "http://b:2"},
      {"https_proxy before HTTPS_PROXY", {{"https_proxy", "http://b:2"}, {"HTTPS_PROXY", "http://B:2"}}, "https",
       "site.test", "http://b:2"},
      {"all_proxy for http", {{"all_proxy", "http://c:3"}}, "http", "site.test", "http://c:3"},
      {"ALL_PROXY for https", {{"ALL_PROXY", "http://C:3"}}, "https", "site.test", "http://C:3"},
      {"all_proxy before ALL_PROXY", {{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://C:3"}}, "https",
       "site.test", "http://c:3"},
      {"the scheme's variable before all_proxy", {{"https_proxy", "http://b:2"}, {"all_proxy", "http://c:3"}},
       "https", "site.test", "http://b:2"},
      {"a set empty variable stops the search", {{"https_proxy", ""}, {"all_proxy", "http://c:3"}}, "https",
       "site.test", std::nullopt},
      {"no_proxy exempts", {{"http_proxy", "http://a:1"}, {"no_proxy", "site.test"}}, "http", "www.site.test",
       std::nullopt},
      {"no_proxy leaves other hosts", {{"http_proxy", "http://a:1"}, {"no_proxy", "site.test"}}, "http",
       "other.test", "http://a:1"},
      {"NO_PROXY exempts", {{"all_proxy", "http://c:3"}, {"NO_PROXY", "site.test"}}, "https", "site.test",
       std::nullopt},
      {"a set empty no_proxy hides NO_PROXY", {{"http_proxy", "http://a:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       "http", "site.test", "http://a:1"},
      {"no_proxy * exempts everything", {{"http_proxy", "http://a:1"}, {"no_proxy", "*"}}, "http", "site.test",
       std::nullopt},
      {"an address in a range", {{"http_proxy", "http://a:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "10.9.8.7",
       std::nullopt},
      {"nothing set", {}, "https", "site.test", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for(c.scheme, c.host, ProxyEnvironment{c.variables}), c.proxy) << c.why;
  }
}

TEST(ProxyCredentials, AreReplacedInTexts) {
  struct Case {
    const char* proxy;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"http://user:s3cret@proxy.test:3128", "Unsupported proxy syntax in 'http://user:s3cret@proxy.test:3128'",
       "Unsupported proxy syntax in 'http://***@proxy.test:3128'"},
      {"user:s3cret@proxy.test", "bad s3cret", "bad ***"},
      {"http://user:p%40ss@proxy.test", "p@ss and p%40ss", "*** and ***"},
      {"http://proxy.test:3128", "Failed to connect to proxy.test port 3128", "Failed to connect to proxy.test port 3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_proxy_credentials(c.text, c.proxy), c.expected) << c.proxy;
}

const IpAddress kProxyAddress = IpAddress::v4_of(127, 0, 0, 5);

// The test's rule of public addresses: 127.0.0.0/8 as with the dev host's switch, except the
// proxy's own address, so that a connection judged by the connected address would be refused.
bool public_here(const IpAddress& ip) { return is_public_or_loopback_address(ip) && ip != kProxyAddress; }

// Name resolution here: inner.test is ::1, mixed.test is 127.0.0.2 and ::1, far.test does not
// resolve (only the proxy can reach it), site.test is 127.0.0.2.
std::vector<IpAddress> resolve_here(const std::string& host, std::uint16_t) {
  if (host == "inner.test") return {*IpAddress::parse("::1")};
  if (host == "mixed.test") return {IpAddress::v4_of(127, 0, 0, 2), *IpAddress::parse("::1")};
  if (host == "site.test") return {IpAddress::v4_of(127, 0, 0, 2)};
  return {};
}

enum class Check { ConnectFilter, PublicFence };

struct World {
  ForwardProxy proxy{"127.0.0.5"};
  FixtureServer origin{"127.0.0.2"};

  World() {
    proxy.map_name("far.test", "127.0.0.2");
    proxy.map_name("site.test", "127.0.0.2");
    origin.set("/", FixtureResponse::html("origin"));
  }
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(origin.port()) + path;
  }
  HttpClientHandle client(Check check, std::map<std::string, std::string, std::less<>> variables) const {
    HttpClientOptions options;
    options.user_agent = "test";
    (check == Check::ConnectFilter ? options.connect_filter : options.public_fence) = &public_here;
    options.proxy_environment.variables = std::move(variables);
    options.resolve = &resolve_here;
    return *build_http_client(std::move(options));
  }
  std::vector<std::string> proxied_targets() const {
    std::vector<std::string> out;
    for (const auto& r : proxy.requests()) out.push_back(r.target);
    return out;
  }
};

TEST(FencedProxy, JudgesEveryHopsDestinationAndNeverTheProxy) {
  struct Case {
    const char* why;
    const char* redirect_host;  // the first request redirects to "/" on this host; null: no redirect
    bool reaches;
  };
  const Case cases[] = {
      {"an address the rule calls public, through the proxy", nullptr, true},
      {"a hop to [::1] is refused before it is requested", "[::1]", false},
      {"a hop to a name resolving to ::1 is refused", "inner.test", false},
      {"a hop to a name with one refused address among others is refused", "mixed.test", false},
      {"a hop to the proxy's own address as a destination is refused", "127.0.0.5", false},
      {"a hop to localhost is refused whatever a resolver says", "localhost", false},
      {"a hop to a public name goes through the proxy", "site.test", true},
      {"a hop to a name that does not resolve here goes to the proxy", "far.test", true},
  };
  for (const Check check : {Check::ConnectFilter, Check::PublicFence}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (check == Check::PublicFence ? " (public fence)" : " (connect filter)"));
      World w;
      std::string start = w.at("127.0.0.2", "/");
      std::vector<std::string> proxied = {start};
      if (c.redirect_host != nullptr) {
        const std::string to = w.at(c.redirect_host, "/");
        w.origin.set("/go", FixtureResponse::redirect(to));
        start = w.at("127.0.0.2", "/go");
        proxied = {start};
        if (c.reaches) proxied.push_back(to);
      }
      const auto client = w.client(check, {{"http_proxy", w.proxy.url()}});
      const HttpResult r = client->get(start);
      if (c.reaches) {
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
        EXPECT_EQ(std::get<HttpResponse>(r).body, "origin");
        if (check == Check::PublicFence) {
          EXPECT_EQ(std::get<HttpResponse>(r).started_public, true);
        }
      } else {
        ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
        EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::DestinationRefused);
        // The request went out on its first hop, to the proxy.
        EXPECT_FALSE(std::get<HttpFailure>(r).sent_nothing);
      }
      EXPECT_EQ(w.proxied_targets(), proxied);
      EXPECT_EQ(w.origin.requests().size(), proxied.size());
    }
  }
}

TEST(FencedProxy, ARefusedFirstHopSendsNothingAndKeepsTheFencesMessage) {
  World w;
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", w.proxy.url()}});
  const auto outcome = fetch_page(*client, *url::parse(w.at("[::1]", "/")));
  ASSERT_TRUE(std::holds_alternative<FetchFailure>(outcome));
  EXPECT_TRUE(std::get<FetchFailure>(outcome).destination_refused);
  EXPECT_EQ(std::get<FetchFailure>(outcome).error, FetchError::network(kDestinationRefusedText));
  const HttpResult r = client->get(w.at("inner.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  EXPECT_TRUE(std::get<HttpFailure>(r).sent_nothing);
  EXPECT_TRUE(w.proxy.requests().empty());
}

TEST(FencedProxy, NoProxyHostsGoDirectAndAreCheckedAtConnect) {
  World w;
  FixtureServer at_proxy_address{"127.0.0.5"};
  at_proxy_address.set("/", FixtureResponse::html("direct"));
  const auto client =
      w.client(Check::ConnectFilter, {{"http_proxy", w.proxy.url()}, {"no_proxy", "127.0.0.2,127.0.0.5"}});
  const HttpResult direct = client->get(w.at("127.0.0.2", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(direct));
  EXPECT_EQ(std::get<HttpResponse>(direct).body, "origin");
  // Reached directly, the proxy's address is an ordinary destination and refused.
  const HttpResult refused = client->get(at_proxy_address.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
  EXPECT_EQ(std::get<HttpFailure>(refused).kind, HttpFailureKind::DestinationRefused);
  EXPECT_TRUE(at_proxy_address.requests().empty());
  EXPECT_TRUE(w.proxy.requests().empty());
}

TEST(FencedProxy, HttpsGoesThroughATunnel) {
  World w;
  // Nothing answers TLS behind the tunnel here: the proxy is asked for the tunnel to the
  // judged destination, and a refused one is never asked for.
  const auto client = w.client(Check::ConnectFilter, {{"https_proxy", w.proxy.url()}});
  client->get("https://site.test:" + std::to_string(w.origin.port()) + "/");
  const HttpResult refused = client->get("https://inner.test:443/");
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
  EXPECT_EQ(std::get<HttpFailure>(refused).kind, HttpFailureKind::DestinationRefused);
  ASSERT_EQ(w.proxy.requests().size(), 1u);
  EXPECT_EQ(w.proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(w.proxy.requests()[0].target, "site.test:" + std::to_string(w.origin.port()));
}

TEST(FencedProxy, CredentialsGoToTheProxyAndStayOutOfFailures) {
  World w;
  std::string with_credentials = w.proxy.url();
  with_credentials.insert(std::string("http://").size(), "user:s3cret@");
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", with_credentials}});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(w.at("127.0.0.2", "/"))));
  ASSERT_EQ(w.proxy.requests().size(), 1u);
  EXPECT_EQ(w.proxy.requests()[0].proxy_authorization, "Basic dXNlcjpzM2NyZXQ=");  // user:s3cret

  for (const std::string proxy : {"htp://user:s3cret@127.0.0.5:1", "http://user:s3cret@127.0.0.5:1"}) {
    const auto broken = w.client(Check::ConnectFilter, {{"http_proxy", proxy}});
    const HttpResult r = broken->get(w.at("127.0.0.2", "/"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(r)) << proxy;
    EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Network) << proxy;
    EXPECT_EQ(std::get<HttpFailure>(r).text.find("s3cret"), std::string::npos) << std::get<HttpFailure>(r).text;
  }
}

}  // namespace
}  // namespace palvin::net
