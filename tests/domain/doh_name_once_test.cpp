// A domain lookup whose DNS resolver's name hangs looks that name up once: each query to the
// resolver waits for the one lookup of its name, and so does the next domain lookup while the
// name still hangs, so that one such name holds one thread and one lookup slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ip_address.hpp"
#include "net/resolve.hpp"
#include "support/core_harness.hpp"
#include "support/domain_fakes.hpp"
#include "support/gate.hpp"

namespace palvin {
namespace {

TEST(DohNameOnce, AResolverWhoseNameHangsIsLookedUpOnceForEveryQuery) {
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapRegistry registry("127.0.0.4");
  const auto release = std::make_shared<testing::Gate>();
  const auto asked = std::make_shared<std::atomic<int>>(0);
  ServiceConfig services;
  services.discovery_address_allowed = &is_public_or_loopback_address;
  services.resolve_host =
      net::SharedResolver([asked, released = release->opened()](const std::string& host, std::uint16_t) {
        if (host == "doh.test") {
          asked->fetch_add(1);
          released.wait();
        }
        return std::vector<IpAddress>{};
      });
  services.doh_url = "http://doh.test" + dns.url().substr(dns.url().find(':', 7));
  services.rdap_bootstrap_url = registry.url();
  services.lookup_request_timeout = std::chrono::milliseconds(100);
  services.rdap_bootstrap_timeout = std::chrono::milliseconds(100);
  testing::CoreHarness h(services);
  // Two lookups with the options' defaults, each sending the resolver every query it asks.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto lookup = h.call("lookup_domain", R"({"input":"shop.test"})");
    ASSERT_FALSE(lookup.ok) << lookup.json;
    const std::string message = nlohmann::json::parse(lookup.json)["message"];
    EXPECT_NE(message.find("The name doh.test could not be looked up within 100 milliseconds."), std::string::npos)
        << message;
  }
  EXPECT_EQ(asked->load(), 1);
  EXPECT_TRUE(dns.queries().empty());
}

}  // namespace
}  // namespace palvin
