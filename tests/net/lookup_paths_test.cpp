// A resolver that hangs for a name ends each path of the core at its own limit, naming the
// name: an audit redirected to it, a backlink check of a source there, and a domain lookup
// whose resolver and registry are named by it, with no proxy in the way.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/seed.hpp"
#include "core/ip_address.hpp"
#include "support/core_harness.hpp"
#include "support/domain_fakes.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"

namespace palvin {
namespace {

using testing::CoreHarness;
using testing::FixtureResponse;
using testing::FixtureServer;

// Services whose resolver holds every name but `answered` (which is 127.0.0.2) until the test
// ends, with a one-second request limit.
ServiceConfig hanging_services(const std::shared_ptr<testing::Gate>& release) {
  ServiceConfig services;
  services.discovery_address_allowed = &is_public_or_loopback_address;
  services.http_request_timeout = std::chrono::seconds(1);
  services.resolve_host = [released = release->opened()](const std::string& host, std::uint16_t) {
    if (host == "site.test") return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
    released.wait();
    return std::vector<IpAddress>{};
  };
  return services;
}

TEST(LookupPaths, AnAuditRedirectedToANameThatHangsEndsAtItsLimitNamingIt) {
  FixtureServer site{"127.0.0.2"};
  site.set("/", FixtureResponse::redirect("http://b1.example/"));
  const auto release = std::make_shared<testing::Gate>();
  CoreHarness h(hanging_services(release));
  testing::SeedDb db(h.core().db());
  auto r = h.call("start_audit", fmt::format(R"({{"url":"http://site.test:{}/","mode":"SingleUrl","localApplicable":false}})",
                                             site.port()));
  ASSERT_TRUE(r.ok) << r.json;
  h.core().wait_idle();
  const std::string text = "The name b1.example could not be looked up within 1 second.";
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + r.json), "failed:Crawl error: " + text);
  EXPECT_EQ(db.text("SELECT fetch_error FROM pages WHERE run_id = " + r.json), text);
  EXPECT_EQ(site.hits("/"), 1u);
}

TEST(LookupPaths, ABacklinkSourceWhoseNameHangsEndsAtItsLimitNamingIt) {
  const auto release = std::make_shared<testing::Gate>();
  CoreHarness h(hanging_services(release));
  testing::SeedDb db(h.core().db());
  const auto target = db.target("https://target.test/");
  const auto check =
      h.call("check_backlink", nlohmann::json{{"targetId", target}, {"sourceUrl", "http://b1.example/links"}}.dump());
  ASSERT_TRUE(check.ok) << check.json;
  const auto reply = nlohmann::json::parse(check.json);
  EXPECT_EQ(reply["status"], "Unreachable");
  EXPECT_EQ(reply["detail"], "The name b1.example could not be looked up within 1 second.");
}

// The resolver's and the registry's names hang: the lookup ends within its budget, which its
// text names (not what was left of it), and says which name could not be looked up.
TEST(LookupPaths, ADomainLookupWhoseServicesNamesHangEndsWithinItsBudgetNamingThem) {
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapRegistry registry("127.0.0.4");
  const auto release = std::make_shared<testing::Gate>();
  ServiceConfig services = hanging_services(release);
  const auto named = [](const std::string& url, const std::string& name) {
    return "http://" + name + url.substr(url.find(':', 7));
  };
  services.doh_url = named(dns.url(), "doh.test");
  services.rdap_bootstrap_url = named(registry.url(), "registry.test");
  services.lookup_budget = std::chrono::seconds(2);
  CoreHarness h(services);
  const auto lookup =
      h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false,"include_http":false}})");
  ASSERT_FALSE(lookup.ok) << lookup.json;
  const std::string message = nlohmann::json::parse(lookup.json)["message"];
  EXPECT_EQ(message,
            "No DNS resolver, registry or web server could be asked. The name doh.test could not be looked up within "
            "2 seconds. Check the network connection and try again.");
  EXPECT_TRUE(dns.queries().empty());
}

// The same with probes whose names give no address (they went out as far as a lookup goes): the
// lookup reached nothing, and still names the name that could not be looked up.
TEST(LookupPaths, ADomainLookupThatReachedNothingNamesTheNameThatHung) {
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapRegistry registry("127.0.0.4");
  const auto release = std::make_shared<testing::Gate>();
  ServiceConfig services;
  services.resolve_host = [released = release->opened()](const std::string& host, std::uint16_t) {
    if (host == "doh.test") released.wait();
    return std::vector<IpAddress>{};
  };
  services.doh_url = "http://doh.test" + dns.url().substr(dns.url().find(':', 7));
  services.rdap_bootstrap_url = "http://doh.test" + registry.url().substr(registry.url().find(':', 7));
  services.lookup_request_timeout = std::chrono::milliseconds(300);
  services.rdap_bootstrap_timeout = std::chrono::milliseconds(300);
  services.lookup_budget = std::chrono::seconds(20);
  CoreHarness h(services);
  const auto lookup = h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false,"include_http":true}})");
  ASSERT_FALSE(lookup.ok) << lookup.json;
  const std::string message = nlohmann::json::parse(lookup.json)["message"];
  EXPECT_TRUE(message.starts_with("No DNS resolver, registry or web server could be reached. The name doh.test could "
                                  "not be looked up within 300 milliseconds"))
      << message;
  EXPECT_TRUE(message.ends_with(". Check the network connection and try again.")) << message;
}

}  // namespace
}  // namespace palvin
