// The fence decision of a run: the first address of the start URL's host (through the
// connect-to overrides and the resolver) judged by the configuration's public-address rule,
// its lookup ended by the request time limit and by the run's cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <variant>
#include <string>
#include <utility>
#include <vector>

#include "core/ip_address.hpp"
#include "crawler/crawl_env.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

IpAddress ip(const char* text) { return *IpAddress::parse(text); }

TEST(RunFence, DecidedByTheFirstAddressOfTheStart) {
  struct Case {
    const char* why;
    std::string start;
    bool loopback_public;  // the dev host's --allow-loopback-destinations rule
    std::vector<IpAddress> resolved;  // what every name resolves to
    std::vector<std::string> connect_to;
    bool fenced;
  };
  const std::vector<Case> cases = {
      {"a loopback start, loopback not public", "http://127.0.0.2:8080/", false, {}, {}, false},
      {"a loopback start, loopback public", "http://127.0.0.2:8080/", true, {}, {}, true},
      {"::1 with loopback public", "http://[::1]:8080/", true, {}, {}, true},
      {"::1 with loopback not public", "http://[::1]:8080/", false, {}, {}, false},
      {"a private literal", "http://10.1.2.3/", false, {}, {}, false},
      {"a public literal", "http://93.184.216.34/", false, {}, {}, true},
      {"a name whose first address is public", "https://shop.test/", false,
       {ip("93.184.216.34"), ip("10.0.0.1")}, {}, true},
      {"a name whose first address is private", "https://shop.test/", false,
       {ip("10.0.0.1"), ip("93.184.216.34")}, {}, false},
      {"a name that gives no address", "https://shop.test/", false, {}, {}, true},
      {"a name sent to loopback by connect-to", "http://shop.test:8080/", false, {ip("93.184.216.34")},
       {"shop.test:8080:127.0.0.2:9000"}, false},
      {"a name sent to another name by connect-to", "http://shop.test/", false, {ip("10.0.0.1")},
       {"shop.test:80:inner.test:81"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ServiceConfig services;
    if (c.loopback_public) services.discovery_address_allowed = &is_public_or_loopback_address;
    std::vector<std::pair<std::string, std::uint16_t>> asked;
    services.resolve_host = [&](const std::string& host, std::uint16_t port) {
      asked.emplace_back(host, port);
      return c.resolved;
    };
    services.connect_to = c.connect_to;
    const auto decided = run_fence(*url::parse(c.start), services);
    ASSERT_TRUE(std::holds_alternative<RunFence>(decided));
    const AddressPolicy& fence = std::get<RunFence>(decided).policy;
    EXPECT_EQ(static_cast<bool>(fence), c.fenced);
    if (fence) {
      // The fence is the configuration's rule itself.
      EXPECT_FALSE(fence(ip("10.0.0.1")));
      EXPECT_EQ(fence(ip("::1")), c.loopback_public);
      EXPECT_TRUE(fence(ip("93.184.216.34")));
      EXPECT_EQ(fence(ip("127.0.0.3")), c.loopback_public);
    }
    if (c.connect_to.size() == 1 && c.connect_to[0].find("inner.test") != std::string::npos) {
      EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"inner.test", 81}}));
    }
  }
}

// The run's client keeps the answer that decided the fence: the start's name is looked up once
// for the fence and the first fetch together, fenced or not.
TEST(RunFence, TheStartsAnswerServesTheRunsFirstFetch) {
  testing::FixtureServer site{"127.0.0.2"};
  site.set("/", testing::FixtureResponse::html("home"));
  for (const bool loopback_public : {true, false}) {
    SCOPED_TRACE(loopback_public ? "fenced" : "not fenced");
    ServiceConfig services;
    if (loopback_public) services.discovery_address_allowed = &is_public_or_loopback_address;
    const auto calls = std::make_shared<std::atomic<int>>(0);
    services.resolve_host = [calls](const std::string& host, std::uint16_t) {
      calls->fetch_add(1);
      return host == "shop.test" ? std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)} : std::vector<IpAddress>{};
    };
    const url::Url start = *url::parse("http://shop.test:" + std::to_string(site.port()) + "/");
    auto decided = run_fence(start, services);
    ASSERT_TRUE(std::holds_alternative<RunFence>(decided));
    EXPECT_EQ(static_cast<bool>(std::get<RunFence>(decided).policy), loopback_public);
    auto client = run_http_client("test", std::move(std::get<RunFence>(decided)), services, CancelToken{});
    ASSERT_TRUE(client.ok());
    const net::HttpResult r = (*client)->get(start.href());
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r)) << std::get<net::HttpFailure>(r).text;
    EXPECT_EQ(std::get<net::HttpResponse>(r).body, "home");
    EXPECT_EQ(calls->load(), 1);
  }
}

// A resolver that holds every lookup until the test ends; what it holds is shared, so that a
// lookup left behind finds it still there.
struct HeldResolver {
  std::shared_ptr<testing::Gate> entered = std::make_shared<testing::Gate>();
  std::shared_ptr<testing::Gate> release = std::make_shared<testing::Gate>();
  ~HeldResolver() { release->open(); }
  HostResolver fn() const {
    return [entered = entered, released = release->opened()](const std::string&, std::uint16_t) {
      entered->open();
      released.wait();
      return std::vector<IpAddress>{IpAddress::v4_of(93, 184, 216, 34)};
    };
  }
};

TEST(RunFence, TheStartsLookupEndsAtTheRequestLimitWithTheNameSaid) {
  HeldResolver resolver;
  ServiceConfig services;
  services.resolve_host = resolver.fn();
  // A clock that moves a second at every look, so the 30 s limit passes at once.
  const auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto origin = ServiceConfig::Clock::now();
  services.now = [origin, ticks] { return origin + std::chrono::seconds(ticks->fetch_add(1)); };
  const auto decided = run_fence(*url::parse("https://h1.example/"), services);
  ASSERT_TRUE(std::holds_alternative<FenceUndecided>(decided));
  EXPECT_EQ(std::get<FenceUndecided>(decided).text, "The name h1.example could not be looked up within 30 seconds.");
  EXPECT_FALSE(std::get<FenceUndecided>(decided).cancelled);
}

TEST(RunFence, TheStartsLookupEndsWithTheRunsCancel) {
  HeldResolver resolver;
  ServiceConfig services;
  services.resolve_host = resolver.fn();
  const CancelToken cancel;
  std::thread canceller([&resolver, cancel] {
    resolver.entered->opened().wait();
    cancel.cancel();
  });
  const auto decided = run_fence(*url::parse("https://h1.example/"), services, cancel);
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<FenceUndecided>(decided));
  EXPECT_TRUE(std::get<FenceUndecided>(decided).cancelled);
}

}  // namespace
}  // namespace palvin::crawler
