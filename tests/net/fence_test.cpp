// The fence of the backlink check and of the domain lookup's requests: a request that starts
// on an address counted as public never reaches a non-public one, whatever the hop; one that
// starts on a non-public address may go on among non-public addresses. The RDAP server that
// the registry list names is held to the fence of the list's own address. With the dev host's
// rule 127.0.0.0/8 counts as public, so loopback fixtures show both sides.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/ip_address.hpp"
#include "domain/doh.hpp"
#include "domain/lookup_client.hpp"
#include "domain/lookup_requests.hpp"
#include "domain/probes.hpp"
#include "domain/rdap_bootstrap.hpp"
#include "domain/registration.hpp"
#include "net/http_client.hpp"
#include "support/address_rules.hpp"
#include "support/core_harness.hpp"
#include "support/domain_fakes.hpp"
#include "support/fixture_server.hpp"

namespace palvin::net {
namespace {

// The rule of these tests: public addresses and IPv4 loopback, so that IPv6 loopback (::1)
// stands for an address the rule refuses.
using palvin::testing::public_or_ipv4_loopback;

using testing::FixtureResponse;
using testing::FixtureServer;

constexpr const char* kPrivateText = "Private or local network destinations are not crawled.";

// Where a request starting on 127.0.0.2 is sent on to, and whether it may get there.
struct Side {
  const char* why;
  bool loopback_public;   // the dev host's --allow-loopback-destinations rule
  bool to_ipv6_loopback;  // the hop goes to ::1, else to 127.0.0.3
  bool by_name;           // the hop names a host that resolves to ::1 rather than the literal
  bool reaches;
};

const Side kSides[] = {
    {"public start, hop to [::1] refused", true, true, false, false},
    {"public start, hop to a name resolving to ::1 refused", true, true, true, false},
    {"private start, hop to 127.0.0.3 allowed", false, false, false, true},
    {"private start, hop to [::1] allowed", false, true, false, true},
};

class FenceFixture {
 public:
  explicit FenceFixture(const Side& side) : side_(side) {}

  // A URL on the destination side whose path answers `response`.
  std::string destination(const std::string& path, FixtureResponse response) {
    if (side_.to_ipv6_loopback) {
      v6_.set(path, std::move(response));
      const std::string port = std::to_string(v6_.port());
      if (side_.by_name) return "http://inner.test:" + port + path;
      return "http://[::1]:" + port + path;
    }
    v4_.set(path, std::move(response));
    return v4_.url(path);
  }
  // A URL on 127.0.0.2 that redirects to `to`.
  std::string source(const std::string& path, const std::string& to) { return serve(path, FixtureResponse::redirect(to)); }
  // A URL on 127.0.0.2 whose path answers `response`.
  std::string serve(const std::string& path, FixtureResponse response) {
    source_.set(path, std::move(response));
    return source_.url(path);
  }
  std::size_t destination_requests() const {
    return side_.to_ipv6_loopback ? v6_.requests().size() : v4_.requests().size();
  }
  ServiceConfig services() const {
    ServiceConfig s;
    if (side_.loopback_public) s.discovery_address_allowed = &public_or_ipv4_loopback;
    // The transport resolves inner.test to ::1 (as the dev host's --connect-to does).
    const std::string port = std::to_string(v6_.port());
    s.connect_to.push_back("inner.test:" + port + ":[::1]:" + port);
    return s;
  }

 private:
  Side side_;
  FixtureServer source_{"127.0.0.2"};
  FixtureServer v4_{"127.0.0.3"};
  FixtureServer v6_{"::1"};
};

TEST(Fence, BacklinkCheck) {
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.why);
    FenceFixture f(side);
    const std::string to = f.destination("/page", FixtureResponse::html(R"(<a href="https://site.test/">x</a>)"));
    const std::string from = f.source("/go", to);
    testing::CoreHarness h(f.services());
    {
      auto g = h.core().db().lock();
      ASSERT_TRUE(g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok());
    }
    const auto r = h.call("check_backlink", nlohmann::json{{"targetId", 1}, {"sourceUrl", from}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    const auto b = nlohmann::json::parse(r.json);
    if (side.reaches) {
      EXPECT_EQ(b["status"], "Live");
      EXPECT_EQ(b["http_status"], 200);
      EXPECT_EQ(f.destination_requests(), 1u);
    } else {
      EXPECT_EQ(b["status"], "Unreachable");
      EXPECT_EQ(b["http_status"], nullptr);
      EXPECT_EQ(b["detail"], kPrivateText);
      EXPECT_EQ(f.destination_requests(), 0u);
    }
  }
}

TEST(Fence, LookupProbe) {
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.why);
    FenceFixture f(side);
    const std::string to = f.destination("/", FixtureResponse::html("up"));
    const std::string from = f.source("/", to);
    const auto client = *domain::build_lookup_client(f.services());
    const auto probe = domain::run_probe(domain::LookupRequests(*client), from);
    EXPECT_EQ(probe.reachable, side.reaches);
    if (side.reaches) {
      EXPECT_EQ(probe.final_url, to);
    } else {
      EXPECT_EQ(probe.final_url, std::nullopt);
      EXPECT_EQ(probe.status_code, std::nullopt);
      EXPECT_EQ(f.destination_requests(), 0u);
    }
  }
}

TEST(Fence, LookupDnsQueries) {
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.why);
    FenceFixture f(side);
    const std::string body = testing::doh_reply_body({{"shop.test.", 1, "192.0.2.1", 300}});
    const std::string to = f.destination("/dns-query", FixtureResponse::text(body, "application/dns-json"));
    const std::string from = f.source("/dns-query", to);
    const auto client = *domain::build_lookup_client(f.services());
    domain::DomainLookupOptions options;
    options.include_signals = true;
    const auto stage = domain::run_dns_stage("shop.test", options, domain::LookupRequests(*client), from);
    if (side.reaches) {
      EXPECT_FALSE(stage.records.empty());
    } else {
      EXPECT_TRUE(stage.records.empty());
      EXPECT_EQ(f.destination_requests(), 0u);
    }
  }
}

TEST(Fence, LookupRegistrationAndBootstrap) {
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.why);
    FenceFixture f(side);
    // The registry document and the RDAP answer both sit behind a redirect.
    const std::string rdap_to =
        f.destination("/rdap/domain/shop.test", FixtureResponse::text(R"({"handle":"H1"})", "application/rdap+json"));
    const std::string rdap_from = f.source("/rdap/domain/shop.test", rdap_to);
    const std::string rdap_source_base = rdap_from.substr(0, rdap_from.find("/rdap/") + 5);
    const std::string registry = R"({"services":[[["test"],[")" + rdap_source_base + R"("]]]})";
    const std::string registry_to = f.destination("/dns.json", FixtureResponse::text(registry, "application/json"));
    ServiceConfig services = f.services();
    services.rdap_bootstrap_url = f.source("/dns.json", registry_to);

    const auto list = domain::load_rdap_bootstrap(services);
    EXPECT_EQ(list.empty(), !side.reaches);

    // The registration request itself, with the list given directly.
    const auto given =
        std::make_shared<const std::vector<domain::RdapService>>(std::vector<domain::RdapService>{{{"test"}, rdap_source_base}});
    const auto client = *domain::build_lookup_client(services);
    const auto registration =
        domain::run_registration_stage("shop.test", domain::LookupRequests(*client),
                                       [&]() -> domain::RdapServiceList { return given; });
    EXPECT_EQ(registration.registration.has_value(), side.reaches);
    EXPECT_EQ(registration.answered, side.reaches);
    if (!side.reaches) {
      EXPECT_EQ(f.destination_requests(), 0u);
    }

    // A list served from 127.0.0.2 itself that names the RDAP server on the destination side:
    // that server is held to the fence of the list's address, not of its own.
    const std::string direct_base = rdap_to.substr(0, rdap_to.find("/domain/"));
    services.rdap_bootstrap_url = f.serve(
        "/direct.json", FixtureResponse::text(R"({"services":[[["test"],[")" + direct_base + R"("]]]})", "application/json"));
    domain::RdapBootstrap bootstrap;
    const domain::LookupRequests requests(*client);
    const std::size_t before = f.destination_requests();
    const auto named = domain::run_registration_stage("shop.test", requests, [&]() -> domain::RdapServiceList {
      return domain::init_rdap_bootstrap(bootstrap, services, requests).services;
    });
    EXPECT_EQ(named.registration.has_value(), side.reaches);
    EXPECT_EQ(named.answered, side.reaches);
    EXPECT_EQ(f.destination_requests() - before, side.reaches ? 1u : 0u);
  }
}

TEST(Fence, ADecisionCarriedOverToAnotherRequest) {
  FixtureServer outer("127.0.0.2");
  FixtureServer inner("127.0.0.3");
  outer.set("/", FixtureResponse::html("outer"));
  inner.set("/", FixtureResponse::html("inner"));
  HttpClientOptions fenced_options;
  fenced_options.public_fence = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 2); };
  const auto fenced = *build_http_client(std::move(fenced_options));
  const auto plain = *build_http_client(HttpClientOptions{});
  struct Case {
    const char* why;
    const HttpClient* client;
    bool inner_host;
    bool confined;
    std::optional<bool> started_public;  // of the answer; nothing when refused
    bool refused;
  };
  const Case cases[] = {
      {"public first address", fenced.get(), false, false, true, false},
      {"non-public first address", fenced.get(), true, false, false, false},
      {"confined, public address", fenced.get(), false, true, true, false},
      {"confined, non-public address", fenced.get(), true, true, std::nullopt, true},
      {"no fence: nothing to report or carry", plain.get(), true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RequestOptions request;
    request.starts_confined = c.confined;
    FixtureServer& server = c.inner_host ? inner : outer;
    const std::size_t hits = server.hits("/");
    const auto result = c.client->get(server.url("/"), request);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
      EXPECT_EQ(std::get<HttpFailure>(result).kind, HttpFailureKind::DestinationRefused);
      EXPECT_EQ(server.hits("/"), hits);
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
      EXPECT_EQ(std::get<HttpResponse>(result).started_public, c.started_public);
    }
  }
}

TEST(Fence, ReusedConnectionIsCheckedToo) {
  // A kept-alive connection to a non-public host, opened by a request that started there,
  // is not a way around the fence for a later request that started on a public address.
  FixtureServer inner("127.0.0.3");
  FixtureServer outer("127.0.0.2");
  inner.set("/", FixtureResponse::html("inner"));
  outer.set("/go", FixtureResponse::redirect(inner.url("/")));
  HttpClientOptions options;
  options.public_fence = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 2); };
  const auto client = *build_http_client(std::move(options));
  const auto first = client->get(inner.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(first));
  const auto second = client->get(outer.url("/go"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(second));
  EXPECT_EQ(std::get<HttpFailure>(second).kind, HttpFailureKind::DestinationRefused);
  EXPECT_EQ(inner.hits("/"), 1u);
}

}  // namespace
}  // namespace palvin::net
