// Every name a request connects to is looked up by the client within the request's time limit
// and its cancel, and libcurl is held to the answer: a direct hop, a redirect's target and a
// proxy's name alike, fenced or not. Answers are kept as long as libcurl keeps its own; a
// kept-alive connection to a proxy stays the proxy's whatever its name answers next; the
// proxy's user name and password reach it as curl sends them; and a silent proxy is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "net/http_client.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/gate.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;
using Clock = std::chrono::steady_clock;

const IpAddress kSite = IpAddress::v4_of(127, 0, 0, 2);

// A resolver that holds `hung` names until the test ends (what it holds is shared, so that a
// lookup left behind finds it still there) and answers the others from `names`.
struct Resolver {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> hanging = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<testing::Gate> release = std::make_shared<testing::Gate>();
  std::map<std::string, std::vector<IpAddress>> names;
  std::vector<std::string> hung;
  ~Resolver() { release->open(); }

  HostResolver fn() const {
    return [calls = calls, hanging = hanging, released = release->opened(), names = names, hung = hung](
               const std::string& host, std::uint16_t) {
      calls->fetch_add(1);
      if (std::find(hung.begin(), hung.end(), host) != hung.end()) {
        hanging->fetch_add(1);
        released.wait();
        return std::vector<IpAddress>{};
      }
      const auto it = names.find(host);
      return it != names.end() ? it->second : std::vector<IpAddress>{};
    };
  }
};

HttpClientHandle client_with(HttpClientOptions options) {
  if (options.user_agent.empty()) options.user_agent = "test";
  return *build_http_client(std::move(options));
}

HttpFailure failure_of(const HttpResult& r) {
  EXPECT_TRUE(std::holds_alternative<HttpFailure>(r));
  if (const auto* failure = std::get_if<HttpFailure>(&r)) return *failure;
  return HttpFailure{HttpFailureKind::Network, "(a response)"};
}

// A name that only the client's resolver knows is reached (libcurl looks nothing up itself),
// its answer is kept for 60 s on the client's clock, and a name without an address fails as
// libcurl says it.
TEST(HopLookups, ADirectNameIsLookedUpHereKeptAMinuteAndHeldTo) {
  FixtureServer origin{"127.0.0.2"};
  origin.set("/", FixtureResponse::html("origin"));
  Resolver resolver;
  resolver.names = {{"only-here.test", {kSite}}};
  const auto seconds = std::make_shared<std::atomic<int>>(0);
  const Clock::time_point start = Clock::now();
  HttpClientOptions options;
  options.resolve = resolver.fn();
  options.now = [seconds, start] { return start + std::chrono::seconds(seconds->load()); };
  const auto client = client_with(std::move(options));
  const std::string url = "http://only-here.test:" + std::to_string(origin.port()) + "/";

  for (int i = 0; i < 2; ++i) {
    const HttpResult r = client->get(url);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
    EXPECT_EQ(std::get<HttpResponse>(r).body, "origin");
  }
  EXPECT_EQ(resolver.calls->load(), 1);
  seconds->store(59);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(url)));
  EXPECT_EQ(resolver.calls->load(), 1);
  seconds->store(60);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(url)));
  EXPECT_EQ(resolver.calls->load(), 2);

  const HttpFailure unresolved = failure_of(client->get("http://nowhere.test:" + std::to_string(origin.port()) + "/"));
  EXPECT_EQ(unresolved.kind, HttpFailureKind::Network);
  EXPECT_EQ(unresolved.text, "Could not resolve host: nowhere.test");
  EXPECT_FALSE(unresolved.at_lookup);
  EXPECT_EQ(origin.requests().size(), 4u);
}

// A resolver that never answers ends the request at its time limit, naming the name, however
// the hop reaches it: directly, as a redirect's target, or as the name of an unfenced proxy.
TEST(HopLookups, AResolverThatHangsEndsTheRequestAtItsLimitNamingTheName) {
  FixtureServer origin{"127.0.0.2"};
  const std::string port = std::to_string(origin.port());
  origin.set("/hop", FixtureResponse::redirect("http://b1.example:" + port + "/"));
  struct Case {
    const char* why;
    std::string url;
    std::map<std::string, std::string, std::less<>> proxy;
    std::optional<std::chrono::milliseconds> stated;
    std::string text;
    bool sent_nothing;
    bool at_proxy;
  };
  const Case cases[] = {
      {"a direct first hop", "http://b1.example:" + port + "/", {}, std::nullopt,
       "The name b1.example could not be looked up within 1 second.", true, false},
      {"a redirect's target", origin.url("/hop"), {}, std::nullopt,
       "The name b1.example could not be looked up within 1 second.", false, false},
      {"a limit cut from a longer one names the longer", "http://b1.example:" + port + "/", {},
       std::chrono::seconds(30), "The name b1.example could not be looked up within 30 seconds.", true, false},
      {"the name of a proxy", origin.url("/"), {{"http_proxy", "http://proxy.test:3128"}}, std::nullopt,
       "The name proxy.test could not be looked up within 1 second.", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Resolver resolver;
    resolver.hung = {"b1.example", "proxy.test"};
    HttpClientOptions options;
    options.resolve = resolver.fn();
    options.timeout = std::chrono::seconds(1);
    options.proxy_environment.variables = c.proxy;
    const auto client = client_with(std::move(options));
    RequestOptions request;
    request.stated_limit = c.stated;
    const HttpFailure failure = failure_of(client->get(c.url, request));
    EXPECT_EQ(failure.kind, HttpFailureKind::Timeout);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_TRUE(failure.at_lookup);
    EXPECT_EQ(failure.sent_nothing, c.sent_nothing);
    EXPECT_EQ(failure.at_proxy, c.at_proxy);
  }
  EXPECT_EQ(origin.hits("/hop"), 1u);
}

// A cancel ends a request waiting for its lookup at once, and the calling thread is free
// while the resolver still works.
TEST(HopLookups, ACancelEndsAWaitingLookupAndFreesTheCaller) {
  Resolver resolver;
  resolver.hung = {"b1.example"};
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  HttpClientOptions options;
  options.resolve = resolver.fn();
  options.timeout = std::chrono::hours(1);
  options.abort = [cancel] { return cancel->load(); };
  const auto client = client_with(std::move(options));
  std::thread canceller([&] {
    while (resolver.hanging->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel->store(true);
  });
  const HttpFailure failure = failure_of(client->get("http://b1.example/"));
  canceller.join();
  EXPECT_EQ(failure.kind, HttpFailureKind::Network);
  EXPECT_EQ(failure.text, "Request cancelled.");
  // The resolver has not answered: the request did not wait for it.
  EXPECT_EQ(resolver.hanging->load(), 1);
}

// 127.0.0.0/8 is public here but for the two addresses a proxy listens on.
bool public_but_proxy(const IpAddress& ip) {
  return is_public_or_loopback_address(ip) && ip != IpAddress::v4_of(127, 0, 0, 5) &&
         ip != IpAddress::v4_of(127, 0, 0, 6);
}

// libcurl keeps a connection to a proxy alive by the proxy's name and port, and reuses it
// whatever the name answers next: such a connection is still the proxy's. The proxy's name
// answers 127.0.0.5 and 127.0.0.6 in turn (the proxy listens on both), and every lookup moves
// the client's clock past the minute an answer is kept, so each hop looks the name up again.
TEST(HopLookups, AKeptAliveProxyConnectionStaysTheProxysWhateverItsNameAnswersNext) {
  ForwardProxy first{"127.0.0.5"};
  ForwardProxy second{"127.0.0.6", first.port()};
  for (ForwardProxy* proxy : {&first, &second}) proxy->map_name("site.test", "127.0.0.2");
  FixtureServer origin{"127.0.0.2"};
  origin.set("/hop", FixtureResponse::redirect("/end"));
  origin.set("/end", FixtureResponse::html("end"));
  const auto seconds = std::make_shared<std::atomic<int>>(0);
  const auto turn = std::make_shared<std::atomic<int>>(0);
  const Clock::time_point start = Clock::now();
  for (const char* scheme : {"socks5h", "http"}) {
    SCOPED_TRACE(scheme);
    HttpClientOptions options;
    options.public_fence = &public_but_proxy;
    options.now = [seconds, start] { return start + std::chrono::seconds(seconds->load()); };
    options.timeout = std::chrono::hours(24);
    options.resolve = [seconds, turn](const std::string& host, std::uint16_t) {
      seconds->fetch_add(61);
      if (host == "site.test") return std::vector<IpAddress>{kSite};
      if (host != "proxy.test") return std::vector<IpAddress>{};
      return std::vector<IpAddress>{turn->fetch_add(1) % 2 == 0 ? IpAddress::v4_of(127, 0, 0, 5)
                                                                : IpAddress::v4_of(127, 0, 0, 6)};
    };
    options.proxy_environment.variables = {
        {"http_proxy", std::string(scheme) + "://proxy.test:" + std::to_string(first.port())}};
    const auto client = client_with(std::move(options));
    for (int i = 0; i < 3; ++i) {
      const HttpResult r = client->get("http://site.test:" + std::to_string(origin.port()) + "/hop");
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
      EXPECT_EQ(std::get<HttpResponse>(r).body, "end");
      EXPECT_EQ(std::get<HttpResponse>(r).redirect_count, 1u);
    }
  }
  EXPECT_EQ(origin.hits("/end"), 6u);
  // The SOCKS connection was kept alive across hops (the HTTP proxy's are not).
  std::size_t socks = 0;
  for (const auto* proxy : {&first, &second}) {
    for (const auto& r : proxy->requests()) socks += r.method == "SOCKS5" ? 1 : 0;
  }
  EXPECT_LT(socks, 6u);
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63]} + "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += std::string{kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63]} + "=";
  }
  return out;
}

// The user name and password of a proxy URL reach an HTTP and a SOCKS5 proxy as the curl
// program (7.88.1) sends them for the same http_proxy, bytes recorded once: decoded once.
TEST(HopLookups, AProxysCredentialsReachItAsCurlSendsThem) {
  struct Case {
    const char* userinfo;
    std::string sent;  // USER:PASSWORD as it reaches the proxy
  };
  const Case cases[] = {
      {"usr:a%2541", "usr:a%41"},
      {"us%2541r:pw", "us%41r:pw"},
      {"usr:%2525", "usr:%25"},
      {"usr:a%2500", "usr:a%00"},
      {"usr:pw%25", "usr:pw%"},
      {"usr:a%41", "usr:aA"},
      {"usr:%zz", "usr:%zz"},
      // curl leaves a proxy with control characters in its credentials out altogether; they
      // are sent as libcurl takes them in its credential options, never around the proxy.
      {"usr:Pw%0aX", "usr:Pw\nX"},
      {"usr%09:Pw%0d", "usr\t:Pw\r"},
  };
  FixtureServer origin{"127.0.0.2"};
  origin.set("/", FixtureResponse::html("origin"));
  for (const char* scheme : {"http", "socks5h"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(scheme) + " " + c.userinfo);
      ForwardProxy proxy;
      HttpClientOptions options;
      options.proxy_environment.variables = {
          {"http_proxy", std::string(scheme) + "://" + c.userinfo + "@127.0.0.1:" + std::to_string(proxy.port())}};
      const HttpResult r = client_with(std::move(options))->get(origin.url("/"));
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].proxy_authorization,
                std::string(scheme) == "http" ? "Basic " + base64(c.sent) : c.sent);
    }
  }
}

// An HTTP proxy that takes an http:// request and never answers cannot be told from a silent
// site: both are named.
TEST(HopLookups, ASilentHttpProxyIsNamedWithTheSite) {
  ForwardProxy proxy{"127.0.0.5"};
  proxy.stay_silent();
  FixtureServer origin{"127.0.0.2"};
  for (const bool fenced : {false, true}) {
    SCOPED_TRACE(fenced ? "fenced" : "unfenced");
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(1);
    if (fenced) options.public_fence = &public_but_proxy;
    options.proxy_environment.variables = {{"http_proxy", proxy.url()}};
    const HttpFailure failure = failure_of(client_with(std::move(options))->get(origin.url("/")));
    EXPECT_EQ(failure.kind, HttpFailureKind::Timeout);
    EXPECT_EQ(failure.text,
              "The website did not respond through the proxy at 127.0.0.5:" + std::to_string(proxy.port()) +
                  " within 1 second.");
  }
  EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace palvin::net
