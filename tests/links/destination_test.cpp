// Destination checks of discovery: address ranges, host names with a fake resolver (local
// names with and without the loopback rule), the job's destination test over the configured
// resolver, and the discovery's robots.txt fetch over a loopback fixture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crawler/crawl_env.hpp"
#include "links/destination.hpp"
#include "links/discovery_crawl.hpp"
#include "links/discovery_env.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"

namespace palvin::links {
namespace {

struct AddressCase {
  const char* address;
  bool is_public;
};

TEST(IsPublicAddress, Table) {
  const AddressCase cases[] = {
      // IPv4: the refused ranges and their edges.
      {"10.1.2.3", false}, {"127.0.0.2", false}, {"172.16.0.1", false}, {"172.31.255.255", false},
      {"192.168.1.1", false}, {"169.254.0.1", false}, {"192.0.2.7", false}, {"198.51.100.1", false},
      {"203.0.113.9", false}, {"224.0.0.1", false}, {"239.255.255.255", false}, {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"172.15.255.255", true}, {"172.32.0.1", true}, {"192.0.3.1", true}, {"11.0.0.1", true},
      {"8.8.8.8", true},
      // IPv4 ranges refused beyond the basic table.
      {"0.1.2.3", false}, {"100.64.0.1", false}, {"100.127.255.255", false}, {"100.63.255.255", true},
      {"100.128.0.0", true}, {"192.0.0.8", false}, {"198.18.0.1", false}, {"198.19.255.255", false},
      {"198.17.255.255", true}, {"198.20.0.0", true}, {"240.0.0.1", false}, {"250.1.1.1", false},
      // IPv6.
      {"fe80::1", false}, {"fd12::1", false}, {"fc00::1", false}, {"ff02::1", false}, {"::", false},
      {"::1", false}, {"febf::1", false}, {"fec0::1", true}, {"3ffe::1", true}, {"2606:4700::1111", true},
      {"2001:db8::1", false}, {"2001:db9::1", true},
      // IPv4 inside IPv6 is judged as IPv4.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},
      {"64:ff9b::192.168.0.1", false}, {"64:ff9b::7f00:1", false}, {"64:ff9b::808:808", true},
  };
  for (const auto& c : cases) {
    const auto ip = IpAddress::parse(c.address);
    ASSERT_TRUE(ip) << c.address;
    EXPECT_EQ(is_public_address(*ip), c.is_public) << c.address;
  }
}

TEST(IsPublicAddress, LoopbackSwitchAddsOnlyLoopback) {
  for (const char* a : {"127.0.0.1", "127.0.0.3", "127.255.255.254", "::1", "8.8.8.8"}) {
    EXPECT_TRUE(is_public_or_loopback_address(*IpAddress::parse(a))) << a;
  }
  for (const char* a : {"10.0.0.1", "192.168.0.1", "::2", "::ffff:127.0.0.1", "169.254.1.1", "0.0.0.0"}) {
    EXPECT_FALSE(is_public_or_loopback_address(*IpAddress::parse(a))) << a;
  }
}

// A resolver that answers from a table and records what it was asked.
struct FakeResolver {
  std::vector<std::pair<std::string, std::vector<const char*>>> table;
  std::vector<std::string> asked;

  // slow.example gives no answer within its limits.
  crawler::BoundedResolver fn() {
    return [this](const std::string& host, std::uint16_t port) {
      asked.push_back(host + ":" + std::to_string(port));
      net::BoundedLookup out;
      if (host == "slow.example") out.end = net::BoundedLookup::End::TimedOut;
      for (const auto& [name, addrs] : table) {
        if (name != host) continue;
        for (const char* a : addrs) out.addresses.push_back(*IpAddress::parse(a));
      }
      return out;
    };
  }
};

TEST(HostIsPublic, NamesLiteralsAndResolution) {
  FakeResolver resolver;
  resolver.table = {{"public.example", {"93.184.216.34"}},
                    {"mixed.example", {"93.184.216.34", "10.0.0.5"}},
                    {"local", {"93.184.216.34"}},
                    {"localhost.example", {"93.184.216.34"}}};
  struct Case {
    const char* url;
    bool is_public;
    const char* lookup;  // the resolver call expected, or "" for none
  };
  const Case cases[] = {
      {"http://localhost/", false, ""},
      {"http://LOCALHOST/", false, ""},
      {"http://a.localhost/", false, ""},
      {"http://printer.local/", false, ""},
      {"http://[::1]/", false, ""},
      {"http://127.0.0.1:8080/", false, ""},
      {"http://8.8.8.8/", true, ""},
      {"http://[2606:4700::1111]/", true, ""},
      {"http://local/", true, "local:80"},
      {"https://localhost.example/", true, "localhost.example:443"},
      {"https://public.example:8443/", true, "public.example:8443"},
      {"http://mixed.example/", false, "mixed.example:80"},
      {"http://nowhere.example/", false, "nowhere.example:80"},
      {"http://slow.example/", false, "slow.example:80"},
  };
  for (const auto& c : cases) {
    resolver.asked.clear();
    const auto u = url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(host_is_public(*u, resolver.fn(), &is_public_address), c.is_public) << c.url;
    if (*c.lookup == '\0') {
      EXPECT_TRUE(resolver.asked.empty()) << c.url;
    } else {
      EXPECT_EQ(resolver.asked, std::vector<std::string>{c.lookup}) << c.url;
    }
  }
}

TEST(HostIsPublic, LocalNamesWithAndWithoutTheLoopbackRule) {
  // "localhost" and the names below it stand for 127.0.0.1 and ::1 whatever the resolver says
  // (it is not asked); a name below "local" is refused without a lookup, whatever it would give.
  FakeResolver resolver;
  resolver.table = {{"sub.localhost", {"93.184.216.34"}}, {"public.local", {"93.184.216.34"}}};
  struct Case {
    const char* url;
    bool is_public;           // under the application's rule
    bool is_public_loopback;  // under the loopback rule
    const char* lookup;       // the resolver call expected, or "" for none
  };
  const Case cases[] = {
      {"http://localhost:8080/", false, true, ""},
      {"http://sub.localhost/", false, true, ""},
      {"http://LOCALHOST./", false, true, ""},
      {"http://127.0.0.1/", false, true, ""},
      {"http://[::1]/", false, true, ""},
      {"http://public.local/", false, false, ""},
      {"http://printer.local./", false, false, ""},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    for (const bool loopback : {false, true}) {
      resolver.asked.clear();
      const AddressPolicy policy = loopback ? &is_public_or_loopback_address : &is_public_address;
      EXPECT_EQ(host_is_public(*u, resolver.fn(), policy), loopback ? c.is_public_loopback : c.is_public)
          << c.url << (loopback ? " under the loopback rule" : "");
      if (*c.lookup == '\0') {
        EXPECT_TRUE(resolver.asked.empty()) << c.url;
      } else {
        EXPECT_EQ(resolver.asked, std::vector<std::string>{c.lookup}) << c.url;
      }
    }
  }
  // Both addresses of localhost must pass.
  const AddressPolicy only_v4_loopback = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 1); };
  EXPECT_TRUE(host_is_public(*url::parse("http://127.0.0.1/"), resolver.fn(), only_v4_loopback));
  EXPECT_FALSE(host_is_public(*url::parse("http://localhost/"), resolver.fn(), only_v4_loopback));
}

TEST(HostIsPublic, PolicyDecidesEveryAddress) {
  FakeResolver resolver;
  resolver.table = {{"fixture.test", {"127.0.0.2", "127.0.0.3"}}};
  const AddressPolicy only_two = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 2); };
  EXPECT_TRUE(host_is_public(*url::parse("http://127.0.0.2/"), resolver.fn(), only_two));
  EXPECT_FALSE(host_is_public(*url::parse("http://127.0.0.3/"), resolver.fn(), only_two));
  EXPECT_FALSE(host_is_public(*url::parse("http://fixture.test/"), resolver.fn(), only_two));
  EXPECT_TRUE(host_is_public(*url::parse("http://fixture.test/"), resolver.fn(), &is_public_or_loopback_address));
}

// The job's destination test (discovery_net) over a resolver that the test holds, on a clock
// that only the resolver moves: slow.example's first lookup moves it past the request time
// limit and waits, every later one answers at once; held.example waits until the test ends.
TEST(DiscoveryNetDestination, AnswersAndLookupsThatGaveNone) {
  using Kind = crawler::DestinationAnswer::Kind;
  testing::Gate resolver_gate;
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);  // milliseconds
  auto slow_lookups = std::make_shared<std::atomic<int>>(0);
  ServiceConfig services;
  services.http_request_timeout = std::chrono::seconds(30);
  services.now = [clock] { return ServiceConfig::Clock::time_point(std::chrono::milliseconds(clock->load())); };
  services.resolve_host = [clock, slow_lookups, opened = resolver_gate.opened()](
                              const std::string& host, std::uint16_t) -> std::vector<IpAddress> {
    if (host == "slow.example" && slow_lookups->fetch_add(1) == 0) {
      clock->fetch_add(31'000);
      opened.wait();
    }
    if (host == "held.example") opened.wait();
    if (host == "public.example" || host == "slow.example") return {IpAddress::v4_of(93, 184, 216, 34)};
    if (host == "inside.example") return {IpAddress::v4_of(10, 0, 0, 5)};
    return {};
  };
  const crawler::CancelToken live;
  auto net = discovery_net(services, "agent", live);
  ASSERT_TRUE(net.ok()) << net.error().text();

  const auto slow = net->destination(*url::parse("https://slow.example/a"));
  EXPECT_EQ(slow.kind, Kind::Unanswered);
  EXPECT_EQ(slow.text, "The name slow.example could not be looked up within 30 seconds.");
  EXPECT_TRUE(slow.about_host);
  // The job's cancel ending a lookup leaves nothing to record.
  const crawler::CancelToken cancelled;
  cancelled.cancel();
  auto cancelled_net = discovery_net(services, "agent", cancelled);
  ASSERT_TRUE(cancelled_net.ok()) << cancelled_net.error().text();
  const auto held = cancelled_net->destination(*url::parse("https://held.example/"));
  EXPECT_EQ(held.kind, Kind::Unanswered);
  EXPECT_EQ(held.text, "");
  EXPECT_FALSE(held.about_host);
  resolver_gate.open();

  struct Case {
    const char* url;
    Kind kind;
  };
  const Case cases[] = {
      {"https://slow.example/b", Kind::Allowed},  // looked up again, it answers
      {"https://public.example/", Kind::Allowed},
      {"https://inside.example/", Kind::Refused},
      {"https://nowhere.example/", Kind::Refused},
      {"http://10.0.0.1/", Kind::Refused},
      {"http://localhost/", Kind::Refused},
  };
  for (const auto& c : cases) {
    const auto answer = net->destination(*url::parse(c.url));
    EXPECT_EQ(answer.kind, c.kind) << c.url;
    EXPECT_EQ(answer.text, "") << c.url;
  }
  EXPECT_EQ(slow_lookups->load(), 2);
}

// Through a proxy, a name that gives no address here is the proxy's to reach, unless it is a
// local one; "localhost" stands for the loopback addresses, which only the loopback rule allows.
TEST(DiscoveryNetDestination, LocalNamesThroughAProxy) {
  using Kind = crawler::DestinationAnswer::Kind;
  struct Case {
    const char* url;
    Kind kind;           // under the application's rule
    Kind kind_loopback;  // under the loopback rule
  };
  const Case cases[] = {
      {"http://elsewhere.example/", Kind::Allowed, Kind::Allowed},
      {"http://printer.local/", Kind::Refused, Kind::Refused},
      {"http://localhost:8080/", Kind::Refused, Kind::Allowed},
      {"http://a.localhost/", Kind::Refused, Kind::Allowed},
      {"http://127.0.0.1/", Kind::Refused, Kind::Allowed},
  };
  for (const bool loopback : {false, true}) {
    ServiceConfig services;
    services.resolve_host = [](const std::string&, std::uint16_t) { return std::vector<IpAddress>{}; };
    services.proxy_environment.variables["http_proxy"] = "http://127.0.0.1:3128";
    if (loopback) services.discovery_address_allowed = &is_public_or_loopback_address;
    const crawler::CancelToken live;
    auto net = discovery_net(services, "agent", live);
    ASSERT_TRUE(net.ok()) << net.error().text();
    for (const auto& c : cases) {
      EXPECT_EQ(net->destination(*url::parse(c.url)).kind, loopback ? c.kind_loopback : c.kind)
          << c.url << (loopback ? " under the loopback rule" : "");
    }
  }
}

class FetchRobots : public ::testing::Test {
 protected:
  void SetUp() override {
    net::HttpClientOptions options;
    options.user_agent = "dudezodavar/0.1 native-backlink-index";
    client_ = *net::build_http_client(std::move(options));
  }
  std::vector<std::string> fetch(const std::string& page_path) {
    return fetch_discovery_robots(crawler::http_document_get(client_, true), *url::parse(site_.url(page_path)))
        .disallow_patterns;
  }
  testing::FixtureServer site_;
  net::HttpClientHandle client_;
};

TEST_F(FetchRobots, ReadsTheOriginsRobotsFile) {
  site_.set("/robots.txt", testing::FixtureResponse::text("User-agent: *\nDisallow: /private\n"));
  EXPECT_EQ(fetch("/deep/page?q=1#f"), std::vector<std::string>{"/private"});
  ASSERT_EQ(site_.requests().size(), 1u);
  EXPECT_EQ(site_.requests()[0].target, "/robots.txt");
  EXPECT_EQ(site_.requests()[0].header("user-agent"), "dudezodavar/0.1 native-backlink-index");
}

TEST_F(FetchRobots, FailuresGiveNoRestriction) {
  auto answer = testing::FixtureResponse::text("User-agent: *\nDisallow: /\n");
  for (int status : {404, 500, 301}) {
    answer.status = status;
    site_.set("/robots.txt", answer);
    EXPECT_TRUE(fetch("/").empty()) << status;
  }
  // A port where nothing listens.
  EXPECT_FALSE(fetch_discovery_robots(crawler::http_document_get(client_, true), *url::parse("http://127.0.0.1:9/")).found);
}

TEST_F(FetchRobots, ReadsOnlyTheFirst512KiB) {
  const std::string head = "User-agent: *\nDisallow: /kept\n";
  // Ends exactly at the limit: a comment line padded up to it, then the line that fits.
  std::string at_limit = head + std::string(kDiscoveryRobotsMaxBytes - head.size() - 17, '#') + "\nDisallow: /edge\n";
  ASSERT_EQ(at_limit.size(), kDiscoveryRobotsMaxBytes);
  site_.set("/robots.txt", testing::FixtureResponse::text(at_limit));
  EXPECT_EQ(fetch("/"), (std::vector<std::string>{"/kept", "/edge"}));
  // One line past the limit is not read; the lines within it still count.
  site_.set("/robots.txt", testing::FixtureResponse::text(at_limit + "Disallow: /past\n"));
  EXPECT_EQ(fetch("/"), (std::vector<std::string>{"/kept", "/edge"}));
  auto chunked = testing::FixtureResponse::text(at_limit + "Disallow: /past\n");
  chunked.chunked = true;
  site_.set("/robots.txt", chunked);
  EXPECT_EQ(fetch("/"), (std::vector<std::string>{"/kept", "/edge"}));
}

TEST_F(FetchRobots, GivesUpAfterFiveSeconds) {
  auto slow = testing::FixtureResponse::text("User-agent: *\nDisallow: /\n");
  slow.delay_head = std::chrono::milliseconds(6'000);
  site_.set("/robots.txt", slow);
  const auto start = std::chrono::steady_clock::now();
  // The answer would arrive after 6 s and disallow everything.
  EXPECT_TRUE(fetch("/").empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4'900));
}

}  // namespace
}  // namespace palvin::links
