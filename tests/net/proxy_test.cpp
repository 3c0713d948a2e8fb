// Proxies behind the fence: a fenced request sent through a loopback forward proxy (HTTP or
// SOCKS5) with its destination judged on every hop while the proxy's own address is never
// refused, a SOCKS proxy that takes an address given only the judged one, the judging lookup
// bounded by the request's limit and its cancel, and the texts of failures at the proxy. The
// proxy variables are given to the clients; the process environment is never read here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "net/fetch.hpp"
#include "net/http_client.hpp"
#include "net/http_client_detail.hpp"
#include "net/proxy.hpp"
#include "support/address_rules.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/free_port.hpp"
#include "support/gate.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

const IpAddress kProxyAddress = IpAddress::v4_of(127, 0, 0, 5);

// The test's rule of public addresses: public ones and 127.0.0.0/8, except the proxy's own
// address, so that a connection judged by the connected address would be refused; ::1 stands
// for a loopback address the rule refuses.
bool public_here(const IpAddress& ip) {
  return palvin::testing::public_or_ipv4_loopback(ip) && ip != kProxyAddress;
}

// Name resolution here: inner.test is ::1, mixed.test is 127.0.0.2 and ::1, site.test and
// shop.local are 127.0.0.2; far.test and printer.local do not resolve (only the proxy can
// reach them).
std::vector<IpAddress> resolve_here(const std::string& host, std::uint16_t) {
  if (host == "inner.test") return {*IpAddress::parse("::1")};
  if (host == "mixed.test") return {IpAddress::v4_of(127, 0, 0, 2), *IpAddress::parse("::1")};
  if (host == "site.test" || host == "shop.local") return {IpAddress::v4_of(127, 0, 0, 2)};
  return {};
}

enum class Check { ConnectFilter, PublicFence };

struct World {
  ForwardProxy proxy{"127.0.0.5"};
  FixtureServer origin{"127.0.0.2"};

  World() {
    for (const char* name : {"far.test", "site.test", "shop.local", "printer.local"}) proxy.map_name(name, "127.0.0.2");
    origin.set("/", FixtureResponse::html("origin"));
  }
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(origin.port()) + path;
  }
  static HttpClientOptions options(Check check, std::map<std::string, std::string, std::less<>> variables) {
    HttpClientOptions options;
    options.user_agent = "test";
    (check == Check::ConnectFilter ? options.connect_filter : options.public_fence) = &public_here;
    options.proxy_environment.variables = std::move(variables);
    options.resolve = &resolve_here;
    return options;
  }
  HttpClientHandle client(Check check, std::map<std::string, std::string, std::less<>> variables) const {
    return *build_http_client(options(check, std::move(variables)));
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
      {"a hop to a *.local name that does not resolve here is refused, not sent to the proxy", "printer.local", false},
      {"a hop to a *.local name that resolves here is judged by its address", "shop.local", true},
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

TEST(FencedProxy, AnEmptyVariableFallsThroughToTheNext) {
  World w;
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", w.proxy.url()}});
  const HttpResult r = client->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(w.proxied_targets(), std::vector<std::string>{w.at("site.test", "/")});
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

// Through a tunnel the site's own answers are read as they come, the proxy's answer to the
// CONNECT being none of them: a redirect is followed, the final head and body are the site's.
TEST(FencedProxy, ATunnelledRequestReadsOnlyTheSitesAnswers) {
  testing::TempDir dir;
  const testing::TestTls tls = testing::make_test_tls(dir.path(), {"site.test"});
  FixtureServer secure{"127.0.0.2", tls};
  secure.set("/hop", FixtureResponse::redirect("/end", 302));
  secure.set("/end", FixtureResponse::html("tunnelled origin"));
  World w;
  HttpClientOptions options = World::options(Check::PublicFence, {{"https_proxy", w.proxy.url()}});
  options.extra_ca_file = tls.ca_file.string();
  const auto client = *build_http_client(std::move(options));
  const HttpResult r = client->get("https://site.test:" + std::to_string(secure.port()) + "/hop");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  const HttpResponse& response = std::get<HttpResponse>(r);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.redirect_count, 1u);
  EXPECT_EQ(response.body, "tunnelled origin");
  // The proxy's CONNECT answer carries header lines of its own (a Content-Type among them):
  // none of them is taken for the site's.
  const auto content_types = response.header_values("content-type");
  ASSERT_EQ(content_types.size(), 1u);
  EXPECT_TRUE(content_types[0].starts_with("text/html")) << content_types[0];
  EXPECT_TRUE(response.header_values("proxy-agent").empty());
  ASSERT_FALSE(w.proxy.requests().empty());
  EXPECT_EQ(w.proxy.requests()[0].method, "CONNECT");
}

TEST(FencedProxy, CredentialsGoToTheProxyAndStayOutOfFailures) {
  World w;
  std::string with_credentials = w.proxy.url();
  with_credentials.insert(std::string("http://").size(), "user:s3cret@");
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", with_credentials}});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(w.at("127.0.0.2", "/"))));
  ASSERT_EQ(w.proxy.requests().size(), 1u);
  EXPECT_EQ(w.proxy.requests()[0].proxy_authorization, "Basic dXNlcjpzM2NyZXQ=");  // user:s3cret

  // A password with "/ ? #" percent-encoded reaches the proxy decoded.
  const auto encoded = w.client(Check::ConnectFilter, {{"http_proxy", "http://alice:Zq9%2FKx%3F7%23w@" + w.proxy.host() + ":" +
                                                                           std::to_string(w.proxy.port())}});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(encoded->get(w.at("127.0.0.2", "/"))));
  ASSERT_EQ(w.proxy.requests().size(), 2u);
  EXPECT_EQ(w.proxy.requests()[1].proxy_authorization, "Basic YWxpY2U6WnE5L0t4Pzcjdw==");  // alice:Zq9/Kx?7#w
}

// Every form of a proxy URL, through every kind of client (fenced or not): the failure names the
// proxy or says its address cannot be used, and never holds the password.
TEST(FencedProxy, NoFailureTextHoldsTheProxysPasswordWhateverItsForm) {
  FixtureServer answering{"127.0.0.1"};  // something answers at this port, though no proxy
  const std::string live = std::to_string(answering.port());
  const std::string dead = std::to_string(testing::free_port());
  const std::string unreadable = "The proxy address in http_proxy cannot be read.";
  const std::string unreachable = "The proxy at 127.0.0.1:" + dead + " could not be reached (Connection refused).";
  const std::string unsupported =
      "The proxy address in http_proxy names a scheme that is not supported for a proxy (http, https, socks, socks4, "
      "socks4a, socks5 or socks5h).";
  struct Case {
    std::string proxy;
    std::string text;
  };
  const Case cases[] = {
      {"http://alice:Zq9/Kx7w@127.0.0.1:" + live, unreadable},
      {"http://alice:Zq9?Kx7w@127.0.0.1:" + live, unreadable},
      {"http://alice:Zq9#Kx7w@127.0.0.1:" + live, unreadable},
      {"http://alice:Zq9@Kx7w@127.0.0.1:" + live, unreadable},
      {"http://alice:977/Kx7w@127.0.0.1:" + live, unreadable},
      {"http://alice:Zq9%2FKx7w%40@127.0.0.1:" + dead, unreachable},
      {"http://alice:Zq9Kx7w@127.0.0.1:" + dead, unreachable},
      {"http://alice@127.0.0.1:" + dead, unreachable},
      {"socks5://alice:Zq9Kx7w@127.0.0.1:" + dead, unreachable},
      {"ftp://alice:Zq9Kx7w@127.0.0.1:" + live, unsupported},
      {"htp://alice:Zq9Kx7w@127.0.0.1:" + live, unsupported},
      // libcurl reads host "alice" and port 977 here, the rest as a path with an "@".
      {"alice:977/Kx7w://x@127.0.0.1:" + live, unreadable},
      // A user name where the scheme stands.
      {"alice://Zq9Kx7w@127.0.0.1:" + live, unsupported},
      {"http://alice:Zq9%00Kx7w@127.0.0.1:" + live,
       "The proxy address in http_proxy holds a user name or password with a NUL character, which cannot be sent."},
  };
  World w;
  for (const auto& c : cases) {
    for (const bool fenced : {true, false}) {
      SCOPED_TRACE(c.proxy + (fenced ? " (fenced)" : " (unfenced)"));
      HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", c.proxy}});
      if (!fenced) options.connect_filter = nullptr;
      const HttpResult r = (*build_http_client(std::move(options)))->get(w.at("127.0.0.2", "/"));
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
      const HttpFailure& failure = std::get<HttpFailure>(r);
      EXPECT_EQ(failure.kind, HttpFailureKind::Network);
      EXPECT_EQ(failure.text, c.text);
      EXPECT_TRUE(failure.at_proxy);
      for (const char* secret : {"alice", "Zq9", "Kx7w", "977/"}) EXPECT_EQ(failure.text.find(secret), std::string::npos) << secret;
    }
  }
  EXPECT_TRUE(answering.requests().empty());
  EXPECT_TRUE(w.origin.requests().empty());
}

// A resolver whose answer for site.test changes after the first call: 127.0.0.2, then ::1.
HostResolver changing_resolver(std::shared_ptr<std::atomic<int>> calls) {
  return [calls](const std::string& host, std::uint16_t port) -> std::vector<IpAddress> {
    if (host != "site.test") return resolve_here(host, port);
    if (calls->fetch_add(1) == 0) return {IpAddress::v4_of(127, 0, 0, 2)};
    return {*IpAddress::parse("::1")};
  };
}

TEST(FencedProxy, ASocksProxyThatTakesAnAddressIsGivenOnlyTheJudgedOne) {
  struct Case {
    const char* why;
    const char* scheme;
    const char* host;
    const char* asked;  // what the proxy is asked to reach; null: it is asked nothing
    bool reaches;
  };
  const Case cases[] = {
      {"socks5 is given the address judged, not the name to resolve again", "socks5", "site.test", "127.0.0.2", true},
      {"socks5h is given the name", "socks5h", "site.test", "site.test", true},
      {"socks5 with an address", "socks5", "127.0.0.2", "127.0.0.2", true},
      {"socks5 with a name that does not resolve here fails as unresolved", "socks5", "far.test", nullptr, false},
      {"socks5 with a refused name asks nothing", "socks5", "inner.test", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    const auto calls = std::make_shared<std::atomic<int>>(0);
    HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", w.proxy.url(c.scheme)}});
    options.resolve = changing_resolver(calls);
    const auto client = *build_http_client(std::move(options));
    const HttpResult r = client->get(w.at(c.host, "/"));
    if (c.reaches) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
      EXPECT_EQ(std::get<HttpResponse>(r).body, "origin");
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
    }
    std::vector<std::string> asked;
    if (c.asked != nullptr) asked.push_back("SOCKS5 " + std::string(c.asked) + ":" + std::to_string(w.origin.port()));
    std::vector<std::string> got;
    for (const auto& request : w.proxy.requests()) got.push_back(request.method + " " + request.target);
    EXPECT_EQ(got, asked);
  }
  // The unresolved name's failure says so; the name's second answer (::1), once the first is
  // no longer kept (a minute later), refuses the next request.
  World w;
  HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", w.proxy.url("socks5")}});
  options.resolve = changing_resolver(std::make_shared<std::atomic<int>>(0));
  const auto minutes = std::make_shared<std::atomic<int>>(0);
  options.now = [minutes, start = std::chrono::steady_clock::now()] { return start + std::chrono::minutes(minutes->load()); };
  const auto client = *build_http_client(std::move(options));
  const HttpResult far = client->get(w.at("far.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(far));
  EXPECT_EQ(std::get<HttpFailure>(far).kind, HttpFailureKind::Network);
  EXPECT_EQ(std::get<HttpFailure>(far).text, "Could not resolve host: far.test");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(w.at("site.test", "/"))));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(w.at("site.test", "/"))));
  minutes->store(1);
  const HttpResult second = client->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(second));
  EXPECT_EQ(std::get<HttpFailure>(second).kind, HttpFailureKind::DestinationRefused);
  EXPECT_EQ(w.proxy.requests().size(), 1u);
}

// A resolver that holds every lookup until the test lets it go; what it holds is shared, so a
// lookup that outlives its request (and the test's scope) finds it still there.
struct HeldLookups {
  testing::Gate entered;
  testing::Gate release;
};

HostResolver held_resolver(std::shared_ptr<HeldLookups> held) {
  return [held](const std::string&, std::uint16_t) {
    held->entered.open();
    held->release.opened().wait();
    return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
  };
}

TEST(FencedProxy, TheJudgingLookupEndsWithTheCancel) {
  World w;
  const auto held = std::make_shared<HeldLookups>();
  const auto cancelled = std::make_shared<std::atomic<bool>>(false);
  HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", w.proxy.url()}});
  options.resolve = held_resolver(held);
  options.abort = [cancelled] { return cancelled->load(); };
  const auto client = *build_http_client(std::move(options));
  std::thread canceller([held, cancelled] {
    held->entered.opened().wait();
    cancelled->store(true);
  });
  const HttpResult r = client->get(w.at("site.test", "/"));
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Network);
  EXPECT_EQ(std::get<HttpFailure>(r).text, "Request cancelled.");
  EXPECT_TRUE(w.proxy.requests().empty());
  held->release.open();
}

TEST(FencedProxy, TheJudgingLookupCountsWithinTheTimeLimit) {
  World w;
  const auto held = std::make_shared<HeldLookups>();
  // The request's clock, moved past its limit once the lookup has started.
  const auto elapsed = std::make_shared<std::atomic<int>>(0);
  const auto origin = ServiceConfig::Clock::now();
  HttpClientOptions options = World::options(Check::PublicFence, {{"http_proxy", w.proxy.url()}});
  options.resolve = held_resolver(held);
  options.timeout = std::chrono::seconds(5);
  options.now = [origin, elapsed] { return origin + std::chrono::seconds(elapsed->load()); };
  const auto client = *build_http_client(std::move(options));
  std::thread clock([held, elapsed] {
    held->entered.opened().wait();
    elapsed->store(6);
  });
  const HttpResult r = client->get(w.at("site.test", "/"));
  clock.join();
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Timeout);
  EXPECT_TRUE(w.proxy.requests().empty());
  held->release.open();
}

TEST(FencedProxy, OnlyLookupsLeftBehindAreBounded) {
  World w;
  const auto held = std::make_shared<HeldLookups>();
  const auto started = std::make_shared<std::atomic<int>>(0);
  // The request's clock: a second a look while `ticking`, so that each request gives its
  // lookup up at its limit; still once the resolver answers again.
  const auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto ticking = std::make_shared<std::atomic<bool>>(true);
  const auto origin = ServiceConfig::Clock::now();
  const auto slots = std::make_shared<LookupSlots>(2);
  HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", w.proxy.url()}});
  options.resolve = [held, started](const std::string&, std::uint16_t) {
    started->fetch_add(1);
    held->release.opened().wait();
    return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
  };
  options.lookup_slots = slots;
  options.timeout = std::chrono::seconds(5);
  options.now = [origin, ticks, ticking] {
    return origin + std::chrono::seconds(ticking->load() ? ticks->fetch_add(1) : ticks->load());
  };
  const auto client = *build_http_client(std::move(options));

  for (int i = 0; i < 2; ++i) {
    const HttpResult r = client->get(w.at("site.test", "/"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
    EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Timeout);
  }
  EXPECT_EQ(slots->held(), 2u);
  // Every slot is held by a lookup left behind: the next hop waits for one within its limit,
  // then fails with no thread started.
  for (int i = 0; i < 3; ++i) {
    const HttpResult r = client->get(w.at("site.test", "/"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
    EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Network);
    EXPECT_EQ(std::get<HttpFailure>(r).text,
              "The name site.test could not be looked up within 5 seconds: 2 earlier lookups are still waiting for "
              "the resolver.");
    EXPECT_TRUE(std::get<HttpFailure>(r).at_lookup);
    EXPECT_TRUE(std::get<HttpFailure>(r).sent_nothing);
  }
  EXPECT_EQ(started->load(), 2);
  EXPECT_TRUE(w.proxy.requests().empty());

  // Once the resolver answers, the slots come back.
  ticking->store(false);
  held->release.open();
  while (slots->held() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const HttpResult r = client->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(started->load(), 3);
}

TEST(FencedProxy, AnUnreachableProxyIsNamedAsTheProxy) {
  World w;
  const std::string port = std::to_string(testing::free_port());
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", "http://user:p@127.0.0.1:" + port}});
  const HttpResult r = client->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Network);
  EXPECT_EQ(std::get<HttpFailure>(r).text, "The proxy at 127.0.0.1:" + port + " could not be reached (Connection refused).");
}

// Control characters in a user name or password are sent to the proxy as they are (libcurl's
// own decoding would refuse them and leave the proxy out): the request still goes through the
// proxy, fenced or not, never around it.
TEST(FencedProxy, CredentialsWithControlCharactersAreUsedNeverGoneAround) {
  struct Case {
    const char* userinfo;
    const char* authorization;
  };
  const Case cases[] = {
      {"usr:Pw%0aX", "Basic dXNyOlB3Clg="},     // usr:Pw\nX
      {"usr%09:Pw%0d", "Basic dXNyCTpQdw0="},   // usr\t:Pw\r
  };
  for (const auto& c : cases) {
    for (const bool fenced : {true, false}) {
      SCOPED_TRACE(std::string(c.userinfo) + (fenced ? " (fenced)" : " (unfenced)"));
      World w;
      const std::string proxy = "http://" + std::string(c.userinfo) + "@" + w.proxy.host() + ":" + std::to_string(w.proxy.port());
      HttpClientOptions options = World::options(Check::ConnectFilter, {{"http_proxy", proxy}});
      if (!fenced) options.connect_filter = nullptr;
      const HttpResult r = (*build_http_client(std::move(options)))->get(w.at("127.0.0.2", "/"));
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
      ASSERT_EQ(w.proxy.requests().size(), 1u);
      EXPECT_EQ(w.proxy.requests()[0].proxy_authorization, c.authorization);
    }
  }
}

// A proxy given by name is looked up here and libcurl held to that answer: proxy.test resolves
// nowhere but in the test's resolver, and the proxy's address is one the fence's rule refuses.
TEST(FencedProxy, AProxyByNameIsReachedAtTheAddressFoundHere) {
  World w;
  HttpClientOptions options =
      World::options(Check::PublicFence, {{"http_proxy", "http://proxy.test:" + std::to_string(w.proxy.port())}});
  options.resolve = [](const std::string& host, std::uint16_t port) {
    if (host == "proxy.test") return std::vector<IpAddress>{kProxyAddress};
    return resolve_here(host, port);
  };
  const auto client = *build_http_client(std::move(options));
  const HttpResult r = client->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(std::get<HttpResponse>(r).body, "origin");
  EXPECT_EQ(w.proxied_targets(), std::vector<std::string>{w.at("site.test", "/")});

  // A proxy name that gives no address here is said to be the proxy's.
  const auto nowhere =
      w.client(Check::PublicFence, {{"http_proxy", "http://nowhere.test:" + std::to_string(w.proxy.port())}});
  const HttpResult failed = nowhere->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(failed));
  EXPECT_EQ(std::get<HttpFailure>(failed).text, "Could not resolve proxy: nowhere.test.");
  EXPECT_TRUE(std::get<HttpFailure>(failed).at_proxy);
}

// The connections of a proxied hop: to the proxy's own addresses they are the proxy's and
// never refused; to anything else they are judged as direct ones.
TEST(FencedProxy, AProxiedHopsConnectionIsAdmittedOnlyToTheProxy) {
  const std::function<bool(const IpAddress&)> rule = &public_here;
  detail::ConnectCheck check;
  check.allowed = &rule;
  check.proxy_addresses = {kProxyAddress, *IpAddress::parse("::1")};
  EXPECT_TRUE(check.admits(kProxyAddress));
  EXPECT_TRUE(check.admits(*IpAddress::parse("::1")));
  EXPECT_TRUE(check.admits(IpAddress::v4_of(127, 0, 0, 2)));
  EXPECT_FALSE(check.admits(IpAddress::v4_of(10, 0, 0, 1)));
  EXPECT_FALSE(check.admits(*IpAddress::parse("fe80::1")));
  check.proxy_addresses.clear();
  EXPECT_FALSE(check.admits(kProxyAddress));
}

// What the proxy answers in place of the site is the proxy's, named as such, through every kind
// of client and for http:// (sent to the proxy as it is) and https:// (through a tunnel).
TEST(FencedProxy, AProxysRefusalIsNamedAsTheProxys) {
  enum class Behaviour { AsksCredentials, RefusesTunnel, Closes };
  struct Case {
    const char* why;
    Behaviour behaviour;
    const char* userinfo;  // "" for none
    const char* scheme;    // of the request
    std::string text;      // after "The proxy at HOST:PORT "
  };
  const Case cases[] = {
      {"407 to http://", Behaviour::AsksCredentials, "", "http", "asks for credentials (407)."},
      {"407 to http:// with credentials", Behaviour::AsksCredentials, "user:wrong@", "http",
       "did not take the credentials given (407)."},
      {"407 to a CONNECT", Behaviour::AsksCredentials, "", "https", "asks for credentials (407)."},
      {"407 to a CONNECT with credentials", Behaviour::AsksCredentials, "user:wrong@", "https",
       "did not take the credentials given (407)."},
      {"a CONNECT refused", Behaviour::RefusesTunnel, "", "https", "refused the connection to the site (status 403)."},
      {"closed on http://", Behaviour::Closes, "", "http", "closed the connection without an answer."},
      {"closed on a CONNECT", Behaviour::Closes, "", "https", "closed the connection without an answer."},
  };
  for (const auto& c : cases) {
    for (const bool fenced : {true, false}) {
      SCOPED_TRACE(std::string(c.why) + (fenced ? " (fenced)" : " (unfenced)"));
      World w;
      if (c.behaviour == Behaviour::AsksCredentials) w.proxy.require_credentials("Basic dXNlcjpzM2NyZXQ=");
      if (c.behaviour == Behaviour::RefusesTunnel) w.proxy.refuse_tunnels(403);
      if (c.behaviour == Behaviour::Closes) w.proxy.close_without_answer();
      const std::string proxy =
          "http://" + std::string(c.userinfo) + w.proxy.host() + ":" + std::to_string(w.proxy.port());
      HttpClientOptions options = World::options(Check::PublicFence, {{"http_proxy", proxy}, {"https_proxy", proxy}});
      if (!fenced) options.public_fence = nullptr;
      const auto client = *build_http_client(std::move(options));
      const HttpResult r = client->get(std::string(c.scheme) + "://site.test:" + std::to_string(w.origin.port()) + "/");
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
      const HttpFailure& failure = std::get<HttpFailure>(r);
      EXPECT_EQ(failure.kind, HttpFailureKind::Network);
      EXPECT_EQ(failure.text, "The proxy at " + w.proxy.host() + ":" + std::to_string(w.proxy.port()) + " " + c.text);
      EXPECT_TRUE(failure.at_proxy);
      EXPECT_EQ(failure.text.find("wrong"), std::string::npos);
      EXPECT_EQ(w.proxy.requests().size(), 1u);
      EXPECT_TRUE(w.origin.requests().empty());
    }
  }
  // The credentials the proxy asks for get through.
  World w;
  w.proxy.require_credentials("Basic dXNlcjpzM2NyZXQ=");
  const std::string proxy = "http://user:s3cret@" + w.proxy.host() + ":" + std::to_string(w.proxy.port());
  const HttpResult r = w.client(Check::PublicFence, {{"http_proxy", proxy}})->get(w.at("site.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(std::get<HttpResponse>(r).status, 200);
}

// A SOCKS proxy that cannot reach the destination answers with an error of its own, which is
// named as the proxy's.
TEST(FencedProxy, ASocksErrorIsNamedAsTheProxys) {
  World w;
  const auto client = w.client(Check::ConnectFilter, {{"http_proxy", w.proxy.url("socks5h")}});
  const HttpResult r = client->get(w.at("unmapped.test", "/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
  const HttpFailure& failure = std::get<HttpFailure>(r);
  EXPECT_EQ(failure.kind, HttpFailureKind::Network);
  EXPECT_TRUE(failure.text.starts_with("The proxy at " + w.proxy.host() + ":" + std::to_string(w.proxy.port()) +
                                       " did not pass the request on (")) << failure.text;
  EXPECT_TRUE(failure.at_proxy);
  EXPECT_EQ(w.proxied_targets(), std::vector<std::string>{"unmapped.test:" + std::to_string(w.origin.port())});
}

// A SOCKS4 proxy takes only IPv4 addresses: a destination with none is said to be such, and
// the proxy is never asked.
TEST(FencedProxy, ASocks4ProxyIsNeverAskedForADestinationWithoutIpv4) {
  World w;
  const std::string endpoint = w.proxy.host() + ":" + std::to_string(w.proxy.port());
  for (const char* scheme : {"socks4", "socks"}) {
    const auto client = w.client(Check::ConnectFilter, {{"http_proxy", w.proxy.url(scheme)}});
    for (const auto& [host, said] : {std::pair{"inner.test", "inner.test"}, std::pair{"[::1]", "::1"}}) {
      SCOPED_TRACE(std::string(scheme) + " " + host);
      const HttpResult r = client->get(w.at(host, "/"));
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
      EXPECT_EQ(std::get<HttpFailure>(r).text, "The SOCKS4 proxy at " + endpoint +
                                                   " takes only IPv4 addresses, and none was found for " + said + ".");
      EXPECT_TRUE(std::get<HttpFailure>(r).at_proxy);
    }
  }
  EXPECT_TRUE(w.proxy.requests().empty());
}

}  // namespace
}  // namespace palvin::net
