// The fence decision of a run: the first address of the start URL's host (through the
// connect-to overrides and the resolver) judged by the configuration's public-address rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ip_address.hpp"
#include "crawler/crawl_env.hpp"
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
      {"::1 is never public", "http://[::1]:8080/", true, {}, {}, false},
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
    const AddressPolicy fence = run_fence(*url::parse(c.start), services);
    EXPECT_EQ(static_cast<bool>(fence), c.fenced);
    if (fence) {
      // The fence is the configuration's rule itself.
      EXPECT_FALSE(fence(ip("10.0.0.1")));
      EXPECT_FALSE(fence(ip("::1")));
      EXPECT_TRUE(fence(ip("93.184.216.34")));
      EXPECT_EQ(fence(ip("127.0.0.3")), c.loopback_public);
    }
    if (c.connect_to.size() == 1 && c.connect_to[0].find("inner.test") != std::string::npos) {
      EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"inner.test", 81}}));
    }
  }
}

}  // namespace
}  // namespace palvin::crawler
