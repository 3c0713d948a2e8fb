// Every fenced client of the core follows the configured proxy variables: an audit run, a
// backlink check and a domain lookup (resolver, registry list and RDAP server) reach their
// loopback fixtures through a forward proxy whose own address the fence's rule refuses, and a
// hop to a non-public destination is still refused with the fence's message.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/seed.hpp"
#include "core/ip_address.hpp"
#include "support/address_rules.hpp"
#include "support/core_harness.hpp"
#include "support/domain_fakes.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/free_port.hpp"
#include "support/gate.hpp"

namespace palvin {
namespace {

using testing::CoreHarness;
using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

constexpr const char* kPrivateText = "Private or local network destinations are not crawled.";

// 127.0.0.0/8 counts as public except 127.0.0.5, where the proxy listens; ::1 stands for a
// loopback address the rule refuses.
bool public_here(const IpAddress& ip) {
  return palvin::testing::public_or_ipv4_loopback(ip) && ip != IpAddress::v4_of(127, 0, 0, 5);
}

struct ProxiedWorld {
  ForwardProxy proxy{"127.0.0.5"};
  FixtureServer site{"127.0.0.2"};

  ServiceConfig services() const {
    ServiceConfig s;
    s.crawl_concurrency = 2;
    s.discovery_address_allowed = &public_here;
    s.resolve_host = [](const std::string&, std::uint16_t) { return std::vector<IpAddress>{}; };
    s.proxy_environment.variables = {{"http_proxy", proxy.url()}};
    return s;
  }
  // The absolute URLs the proxy was asked for.
  std::set<std::string> proxied() const {
    std::set<std::string> out;
    for (const auto& r : proxy.requests()) out.insert(r.target);
    return out;
  }
};

std::string start_audit(CoreHarness& h, const std::string& url) {
  auto r = h.call("start_audit", fmt::format(R"({{"url":"{}","mode":"SingleUrl","localApplicable":false}})", url));
  EXPECT_TRUE(r.ok) << r.json;
  h.core().wait_idle();
  return r.json;
}

TEST(ProxiedPaths, AnAuditGoesThroughTheProxyAndItsHopToIpv6LoopbackIsRefused) {
  ProxiedWorld w;
  w.site.set("/page", FixtureResponse::html("<title>Page</title><p>Through the proxy.</p>"));
  w.site.set("/hop", FixtureResponse::redirect("http://[::1]:" + std::to_string(w.site.port()) + "/"));
  CoreHarness h(w.services());
  testing::SeedDb db(h.core().db());

  const std::string done = start_audit(h, w.site.url("/page"));
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + done), "done");
  EXPECT_EQ(db.text("SELECT COALESCE(fetch_error, 'NULL') FROM pages WHERE run_id = " + done), "NULL");

  const std::string refused = start_audit(h, w.site.url("/hop"));
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + refused), std::string("failed:Crawl error: ") + kPrivateText);
  EXPECT_EQ(db.text("SELECT fetch_error FROM pages WHERE run_id = " + refused), kPrivateText);

  EXPECT_EQ(w.proxied(), (std::set<std::string>{w.site.url("/page"), w.site.url("/hop")}));
  EXPECT_EQ(w.site.requests().size(), 2u);
}

// An audit of localhost through a proxy: the proxy is asked for it with the loopback switch's
// rule (which counts both loopback addresses, 127.0.0.1 and ::1, that localhost stands for) as
// without it (the start on loopback leaves the run unfenced).
TEST(ProxiedPaths, AnAuditOfLocalhostGoesThroughTheProxyWithOrWithoutTheLoopbackSwitch) {
  for (const bool loopback_switch : {true, false}) {
    SCOPED_TRACE(loopback_switch ? "with the switch" : "without the switch");
    ProxiedWorld w;
    w.proxy.map_name("localhost", "127.0.0.2");
    w.site.set("/page", FixtureResponse::html("<title>Page</title><p>Local.</p>"));
    ServiceConfig services = w.services();
    services.discovery_address_allowed =
        loopback_switch ? std::function<bool(const IpAddress&)>(&is_public_or_loopback_address) : nullptr;
    services.resolve_host = [](const std::string& host, std::uint16_t) {
      return host == "localhost" ? std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1), *IpAddress::parse("::1")}
                                 : std::vector<IpAddress>{};
    };
    CoreHarness h(services);
    testing::SeedDb db(h.core().db());
    const std::string url = "http://localhost:" + std::to_string(w.site.port()) + "/page";
    const std::string run = start_audit(h, url);
    EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "done");
    EXPECT_EQ(w.proxied(), std::set<std::string>{url});
    EXPECT_EQ(w.site.hits("/page"), 1u);
  }
}

TEST(ProxiedPaths, ABacklinkCheckGoesThroughTheProxy) {
  ProxiedWorld w;
  w.site.set("/links", FixtureResponse::html(R"(<a href="https://target.test/">target</a>)"));
  CoreHarness h(w.services());
  testing::SeedDb(h.core().db()).exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://target.test/')");
  const auto r =
      h.call("check_backlink", nlohmann::json{{"targetId", 1}, {"sourceUrl", w.site.url("/links")}}.dump());
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json)["status"], "Live");
  EXPECT_EQ(w.proxied(), std::set<std::string>{w.site.url("/links")});
}

TEST(ProxiedPaths, BacklinkDiscoveryGoesThroughTheProxy) {
  ProxiedWorld w;
  // The audited site: its root page is fetched by the discovery's own client.
  FixtureServer home{"127.0.0.3"};
  home.set("/", FixtureResponse::html("<title>Home</title>"));
  w.site.set("/links", FixtureResponse::html("<a href=\"" + home.url("/") + "\">home</a>"));
  // A seed named by a host that does not resolve here: only the proxy reaches it.
  w.proxy.map_name("far.test", "127.0.0.2");
  const std::string seed = "http://far.test:" + std::to_string(w.site.port()) + "/links";
  ServiceConfig services = w.services();
  services.sleep = [](std::chrono::milliseconds) {};
  CoreHarness h(services);
  testing::SeedDb db(h.core().db());
  const auto target = db.target(home.url("/"));
  const auto run = db.run(target, "done");
  const auto page = db.page(run, home.url("/"));
  db.exec(fmt::format("INSERT INTO page_links (run_id, page_id, to_url, link_type) VALUES ({}, {}, '{}', 'external')",
                      run, page, seed));
  const auto started =
      h.call("start_backlink_discovery", fmt::format(R"({{"targetId":{},"maxPages":5}})", target));
  ASSERT_TRUE(started.ok) << started.json;
  h.core().wait_idle();
  EXPECT_TRUE(w.proxied().contains(seed));
  EXPECT_EQ(w.site.hits("/links"), 1u);
}

TEST(ProxiedPaths, ADomainLookupGoesThroughTheProxy) {
  ProxiedWorld w;
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapServer rdap("127.0.0.4");
  testing::FakeRdapRegistry registry("127.0.0.2");
  registry.set_services({{{"test"}, {rdap.base_url()}}});
  rdap.set_domain("shop.test", FixtureResponse::text(R"({"objectClassName":"domain","handle":"H1"})",
                                                     "application/rdap+json"));
  dns.answer("shop.test", "A", {{"shop.test.", 1, "192.0.2.10", 300}});
  ServiceConfig services = w.services();
  services.doh_url = dns.url();
  services.rdap_bootstrap_url = registry.url();
  CoreHarness h(services);
  const auto r = h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false}})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json)["claim_status"], "Registered");
  // Every request went through the proxy: the resolver's queries, the list and the RDAP query.
  std::size_t dns_queries = 0;
  for (const auto& target : w.proxied()) {
    if (target.starts_with(dns.url())) ++dns_queries;
  }
  EXPECT_EQ(dns_queries, dns.queries().size());
  EXPECT_GT(dns_queries, 0u);
  EXPECT_TRUE(w.proxied().contains(registry.url()));
  EXPECT_TRUE(w.proxied().contains(rdap.base_url() + "domain/shop.test"));
  EXPECT_EQ(w.proxy.requests().size(), dns.queries().size() + 2);
}

TEST(ProxiedPaths, AProxyThatCannotBeReachedIsNamedOnEveryPath) {
  const std::string port = std::to_string(testing::free_port());
  FixtureServer site{"127.0.0.2"};
  site.set("/", FixtureResponse::html("<title>Home</title>"));
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapRegistry registry("127.0.0.4");
  ServiceConfig services;
  services.discovery_address_allowed = &public_here;
  services.resolve_host = [](const std::string&, std::uint16_t) { return std::vector<IpAddress>{}; };
  services.proxy_environment.variables = {{"http_proxy", "http://alice:s3cret@127.0.0.1:" + port}};
  services.doh_url = dns.url();
  services.rdap_bootstrap_url = registry.url();
  CoreHarness h(services);
  testing::SeedDb db(h.core().db());
  const std::string unreachable = "The proxy at 127.0.0.1:" + port + " could not be reached (Connection refused).";

  const auto lookup = h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false}})");
  ASSERT_FALSE(lookup.ok);
  EXPECT_EQ(nlohmann::json::parse(lookup.json)["message"],
            "No DNS resolver, registry or web server could be reached through the proxy. " + unreachable +
                " Check the proxy settings and try again.");

  const std::string run = start_audit(h, site.url("/"));
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "failed:Crawl error: Network error: " + unreachable);

  const auto target = db.target("https://target.test/");
  const auto check = h.call("check_backlink", nlohmann::json{{"targetId", target}, {"sourceUrl", site.url("/")}}.dump());
  EXPECT_NE(check.json.find(unreachable), std::string::npos) << check.json;

  for (const auto* reply : {&lookup.json, &check.json}) EXPECT_EQ(reply->find("s3cret"), std::string::npos);
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(dns.queries().empty());
}

// A proxy that asks for credentials, or closes every connection, is named on every path; its
// refusal is never taken for the resolver's, the registry's or the site's answer.
TEST(ProxiedPaths, AProxysRefusalIsNamedOnEveryPath) {
  struct Case {
    const char* why;
    bool asks_credentials;  // else it closes every connection
    const char* said;       // after "The proxy at HOST:PORT "
  };
  const Case cases[] = {
      {"407", true, "asks for credentials (407)."},
      {"closed", false, "closed the connection without an answer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ProxiedWorld w;
    if (c.asks_credentials) w.proxy.require_credentials("Basic dXNlcjpzM2NyZXQ=");
    else w.proxy.close_without_answer();
    w.site.set("/", FixtureResponse::html("<title>Home</title>"));
    testing::FakeDohResolver dns("127.0.0.3");
    testing::FakeRdapRegistry registry("127.0.0.4");
    ServiceConfig services = w.services();
    services.doh_url = dns.url();
    services.rdap_bootstrap_url = registry.url();
    CoreHarness h(services);
    testing::SeedDb db(h.core().db());
    const std::string text = "The proxy at 127.0.0.5:" + std::to_string(w.proxy.port()) + " " + c.said;

    const auto lookup = h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false}})");
    ASSERT_FALSE(lookup.ok) << lookup.json;
    EXPECT_EQ(nlohmann::json::parse(lookup.json)["message"],
              "No DNS resolver, registry or web server could be reached through the proxy. " + text +
                  " Check the proxy settings and try again.");

    const std::string run = start_audit(h, w.site.url("/"));
    EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "failed:Crawl error: Network error: " + text);

    const auto target = db.target("https://target.test/");
    const auto check = h.call("check_backlink", nlohmann::json{{"targetId", target}, {"sourceUrl", w.site.url("/")}}.dump());
    EXPECT_NE(check.json.find(text), std::string::npos) << check.json;

    EXPECT_TRUE(w.site.requests().empty());
    EXPECT_TRUE(dns.queries().empty());
    EXPECT_FALSE(w.proxy.requests().empty());
  }
}

// A resolver that takes a moment fails none of many audits started together through a proxy,
// though their lookups at work outnumber the process's slots for lookups left behind.
TEST(ProxiedPaths, ASlowResolverFailsNoAudit) {
  ProxiedWorld w;
  w.site.set("/", FixtureResponse::html("<title>Home</title>"));
  w.proxy.map_name("slow.test", "127.0.0.2");
  ServiceConfig services = w.services();
  services.resolve_host = [](const std::string&, std::uint16_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
  };
  CoreHarness h(services);
  testing::SeedDb db(h.core().db());
  constexpr int kAudits = 12;
  std::vector<std::string> runs;
  for (int i = 0; i < kAudits; ++i) {
    const std::string url = "http://slow.test:" + std::to_string(w.site.port()) + "/?n=" + std::to_string(i);
    auto r = h.call("start_audit", fmt::format(R"({{"url":"{}","mode":"SingleUrl","localApplicable":false}})", url));
    ASSERT_TRUE(r.ok) << r.json;
    runs.push_back(r.json);
  }
  h.core().wait_idle();
  for (const auto& run : runs) EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "done") << run;
  EXPECT_EQ(w.site.requests().size(), static_cast<std::size_t>(kAudits));
}

// A crawl through a SOCKS proxy whose name answers the other of its two addresses at every
// lookup, with a minute gone at each pause between its batches (so that no answer is kept from
// one batch to the next): a kept-alive connection to the proxy stays the proxy's, and no page
// is lost.
TEST(ProxiedPaths, ACrawlThroughAProxyWhoseNameMovesLosesNothing) {
  ForwardProxy first{"127.0.0.5"};
  ForwardProxy second{"127.0.0.6", first.port()};
  FixtureServer site{"127.0.0.2"};
  for (ForwardProxy* proxy : {&first, &second}) proxy->map_name("site.test", "127.0.0.2");
  const std::string root = "http://site.test:" + std::to_string(site.port());
  site.set("/", FixtureResponse::html(R"(<a href="/a">a</a><a href="/b">b</a><a href="/c">c</a><a href="/d">d</a>)"));
  for (const char* page : {"/a", "/b", "/c", "/d", "/e"}) site.set(page, FixtureResponse::html("<title>Page</title>"));
  site.set("/robots.txt", FixtureResponse::text("User-agent: *\nSitemap: " + root + "/sitemap.xml\n"));
  site.set("/sitemap.xml", FixtureResponse::text("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                                     root + "/e</loc></url></urlset>",
                                                 "application/xml"));
  const auto seconds = std::make_shared<std::atomic<long>>(0);
  const auto turn = std::make_shared<std::atomic<int>>(0);
  ServiceConfig services;
  services.crawl_concurrency = 2;
  services.discovery_address_allowed = [](const IpAddress& ip) {
    return public_here(ip) && ip != IpAddress::v4_of(127, 0, 0, 6);
  };
  services.sleep = [seconds](std::chrono::milliseconds) { seconds->fetch_add(61); };
  const auto start = ServiceConfig::Clock::now();
  services.now = [seconds, start] { return start + std::chrono::seconds(seconds->load()); };
  services.resolve_host = [turn](const std::string& host, std::uint16_t) {
    if (host == "site.test") return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
    if (host != "proxy.test") return std::vector<IpAddress>{};
    return std::vector<IpAddress>{turn->fetch_add(1) % 2 == 0 ? IpAddress::v4_of(127, 0, 0, 5)
                                                              : IpAddress::v4_of(127, 0, 0, 6)};
  };
  services.proxy_environment.variables = {{"http_proxy", "socks5h://proxy.test:" + std::to_string(first.port())}};
  CoreHarness h(services);
  testing::SeedDb db(h.core().db());
  auto r = h.call("start_audit", fmt::format(R"({{"url":"{}/","mode":{{"SiteCrawl":{{"max_pages":10}}}},"localApplicable":false}})",
                                             root));
  ASSERT_TRUE(r.ok) << r.json;
  h.core().wait_idle();
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + r.json), "done");
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM pages WHERE fetch_error IS NULL AND run_id = " + r.json), "6");
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM pages WHERE fetch_error IS NOT NULL AND run_id = " + r.json), "0");
  EXPECT_EQ(site.hits("/sitemap.xml"), 1u);
  EXPECT_GT(turn->load(), 2);
}

// A resolver that never answers: a domain lookup whose every request is left at its name
// lookup has asked nothing and says why, rather than report what it did not learn.
TEST(ProxiedPaths, ADomainLookupThatCouldAskNothingSaysWhy) {
  ProxiedWorld w;
  testing::FakeDohResolver dns("127.0.0.3");
  testing::FakeRdapRegistry registry("127.0.0.4");
  w.proxy.map_name("doh.test", "127.0.0.3");
  w.proxy.map_name("registry.test", "127.0.0.4");
  const auto release = std::make_shared<testing::Gate>();
  ServiceConfig services = w.services();
  services.resolve_host = [released = release->opened()](const std::string&, std::uint16_t) {
    released.wait();
    return std::vector<IpAddress>{};
  };
  const auto named = [](const std::string& url, const std::string& name) {
    return "http://" + name + url.substr(url.find(':', 7));
  };
  services.doh_url = named(dns.url(), "doh.test");
  services.rdap_bootstrap_url = named(registry.url(), "registry.test");
  services.lookup_request_timeout = std::chrono::milliseconds(300);
  services.rdap_bootstrap_timeout = std::chrono::milliseconds(300);
  services.lookup_budget = std::chrono::seconds(2);
  CoreHarness h(services);
  const auto lookup = h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":false}})");
  release->open();
  ASSERT_FALSE(lookup.ok) << lookup.json;
  const std::string message = nlohmann::json::parse(lookup.json)["message"];
  EXPECT_TRUE(message.starts_with("No DNS resolver, registry or web server could be asked. The name ")) << message;
  EXPECT_TRUE(message.find(" could not be looked up within ") != std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(". Check the network connection and try again.")) << message;
  EXPECT_TRUE(w.proxy.requests().empty());
  EXPECT_TRUE(dns.queries().empty());
}

}  // namespace
}  // namespace palvin
