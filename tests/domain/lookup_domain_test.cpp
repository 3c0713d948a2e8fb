// The lookup_domain command end to end on a real core, with the resolver, the bootstrap
// registry and the RDAP server faked on loopback, and through the dev host.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include <httplib.h>

#include "core/ip_address.hpp"
#include "core/json_read.hpp"
#include "domain/lookup.hpp"
#include "support/core_harness.hpp"
#include "support/devhost_serve_process.hpp"
#include "support/domain_fakes.hpp"
#include "support/forward_proxy.hpp"
#include "support/gate.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace palvin::domain {
namespace {

using palvin::testing::CoreHarness;
using palvin::testing::FakeDohResolver;
using palvin::testing::FakeRdapRegistry;
using palvin::testing::FakeRdapServer;
using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using namespace std::chrono_literals;

constexpr const char* kRegistered = R"({
  "objectClassName": "domain", "handle": "2336799_DOMAIN_TEST-VRSN", "ldhName": "SHOP.TEST",
  "status": ["client_delete_prohibited", "client_transfer_prohibited", "active"],
  "events": [
    {"eventAction": "registration", "eventDate": "1997-09-15T04:00:00Z"},
    {"eventAction": "expiration", "eventDate": "2028-09-14T04:00:00Z"},
    {"eventAction": "last changed", "eventDate": "2019-09-09T15:39:04Z"},
    {"eventAction": "last update of RDAP database", "eventDate": "2026-12-14T10:00:00Z"}],
  "entities": [
    {"objectClassName": "entity", "handle": "292", "roles": ["registrar"],
     "publicIds": [{"type": "IANA Registrar ID", "identifier": "292"}],
     "vcardArray": ["vcard", [["version", {}, "text", "4.0"], ["fn", {}, "text", "Shop Registrar, Inc."]]]}]
})";

// A resolver, a registry that names the RDAP server for "test", and a core using them.
struct LookupWorld {
  FakeDohResolver dns;
  FakeRdapServer rdap;
  FakeRdapRegistry registry;
  ServiceConfig services;

  LookupWorld() {
    registry.set_services({{{"test"}, {rdap.base_url()}}});
    services.doh_url = dns.url();
    services.rdap_bootstrap_url = registry.url();
    services.lookup_request_timeout = 2s;
    services.rdap_bootstrap_timeout = 2s;
  }

  void register_shop() {
    rdap.set_domain("shop.test", FixtureResponse::text(kRegistered, "application/rdap+json"));
    dns.answer("shop.test", "A", {{"shop.test.", 1, "192.0.2.10", 300}});
    dns.answer("shop.test", "NS", {{"shop.test.", 2, "ns2.host.test.", 3600}, {"shop.test.", 2, "ns1.host.test.", 3600}});
    dns.answer("shop.test", "MX", {{"shop.test.", 15, "10 mail.shop.test.", 3600}});
    dns.answer("shop.test", "TXT", {{"shop.test.", 16, "\"v=spf1 include:_spf.mail.test ~all\"", 300}});
  }
};

json::Json reply_value(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.json;
  return json::Json::parse(reply.json);
}

std::string call(CoreHarness& h, const std::string& args) { return h.call("lookup_domain", args).json; }

const std::string kRegisteredRecord =
    R"({"input":"https://WWW.Shop.Test:8443/a","domain":"shop.test","claim_status":"Registered",)"
    R"("claim_summary":"Registry data shows an active domain record. Treat this name as claimed.",)"
    R"("registration":{"registrar":"Shop Registrar, Inc.","created":"1997-09-15","updated":"2019-09-09",)"
    R"("expires":"2028-09-14","statuses":["Client Delete Prohibited","Client Transfer Prohibited","Active"],)"
    R"("handle":"2336799_DOMAIN_TEST-VRSN"},)"
    R"("dns_records":[{"record_type":"A","name":"shop.test","value":"192.0.2.10","ttl":300},)"
    R"({"record_type":"MX","name":"shop.test","value":"10 mail.shop.test.","ttl":3600},)"
    R"({"record_type":"NS","name":"shop.test","value":"ns1.host.test.","ttl":3600},)"
    R"({"record_type":"NS","name":"shop.test","value":"ns2.host.test.","ttl":3600},)"
    R"({"record_type":"TXT","name":"shop.test","value":"\"v=spf1 include:_spf.mail.test ~all\"","ttl":300}],)"
    R"("nameservers":["ns1.host.test","ns2.host.test"],"http_probes":[],)"
    R"("signals":["IPv4 (A): 192.0.2.10.","Mail exchangers (MX): 10 mail.shop.test..",)"
    R"("Nameservers: ns1.host.test, ns2.host.test.","Registered on 1997-09-15.",)"
    R"("Registrar: Shop Registrar, Inc..","Registry expiration date: 2028-09-14.",)"
    R"("Registry record found \u2014 domain is registered.",)"
    R"("Registry statuses: Client Delete Prohibited, Client Transfer Prohibited, Active.",)"
    R"("TXT includes SPF \u2014 outbound mail policy is declared."],"warnings":[]})";

std::string expected_registered_record() {
  // The writer sends the em dash as UTF-8.
  std::string s = kRegisteredRecord;
  for (std::size_t at; (at = s.find("\\u2014")) != std::string::npos;) s.replace(at, 6, "\u2014");
  return s;
}

TEST(LookupDomain, ARegisteredDomainGivesTheWholeRecord) {
  LookupWorld world;
  world.register_shop();
  CoreHarness h(world.services);
  EXPECT_EQ(call(h, R"({"input":"  https://WWW.Shop.Test:8443/a  "})"), expected_registered_record());
  EXPECT_EQ(world.dns.queries().size(), 5u);
  EXPECT_EQ(world.rdap.server().requests().size(), 1u);
}

TEST(LookupDomain, AnUnregisteredDomainIsLikelyAvailable) {
  LookupWorld world;
  world.dns.answer("free.test", "A", {}, 3);
  CoreHarness h(world.services);
  const auto v = reply_value(h.call("lookup_domain", R"({"input":"free.test","options":null})"));
  EXPECT_EQ(v["claim_status"], "LikelyAvailable");
  EXPECT_TRUE(v["registration"].is_null());
  EXPECT_TRUE(v["dns_records"].empty());
  EXPECT_EQ(v["signals"], json::Json::parse(R"(["No apex nameserver delegation found.",
      "No public DNS or HTTP footprint found for free.test.",
      "No registry, DNS, or HTTP footprint detected at inspection time."])"));
  EXPECT_EQ(v["warnings"], json::Json::parse(R"([
      "Registry data was unavailable. Use DNS and HTTP signals before assuming availability.",
      "Likely available is not a guarantee. Confirm with an authoritative source before acting."])"));
  EXPECT_EQ(world.rdap.server().hits("/rdap/domain/free.test"), 1u);
}

TEST(LookupDomain, OnlyAWwwCnameIsInconclusive) {
  LookupWorld world;
  world.dns.answer("www.half.test", "CNAME", {{"www.half.test.", 5, "edge.cdn.test.", 60}});
  CoreHarness h(world.services);
  const auto v = reply_value(
      h.call("lookup_domain", R"({"input":"half.test","options":{"include_full_dns":true,"extra":1}})"));
  EXPECT_EQ(v["claim_status"], "Inconclusive");
  EXPECT_EQ(v["claim_summary"],
            "DNS or HTTP signals suggest the name is in use, but registry confirmation was unavailable.");
  EXPECT_EQ(v["nameservers"], json::Json::array());
  EXPECT_EQ(v["warnings"].size(), 2u);
  EXPECT_EQ(v["warnings"][1],
            "Treat inconclusive results as unverified. Some registries redact data or block automated lookups.");
  EXPECT_EQ(world.dns.queries().size(), 14u);
}

TEST(LookupDomain, OptionsOffMakeNoQueryAndNoProbe) {
  LookupWorld world;
  world.register_shop();
  CoreHarness h(world.services);
  const auto v = reply_value(h.call(
      "lookup_domain",
      R"({"input":"shop.test","options":{"include_signals":false,"include_full_dns":false,"include_http":false}})"));
  EXPECT_TRUE(world.dns.queries().empty());
  // Registration runs whatever the options say.
  EXPECT_EQ(v["claim_status"], "Registered");
  EXPECT_EQ(v["http_probes"], json::Json::array());
}

TEST(LookupDomain, RefusalsAndClientErrors) {
  LookupWorld world;
  CoreHarness h(world.services);
  struct Case {
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {R"({"input":"   "})", R"({"type":"InvalidUrl","message":"Enter a domain name to inspect."})"},
      {R"({"input":"ftp://"})", R"({"type":"InvalidUrl","message":"Enter a valid domain or URL."})"},
      {R"({"input":"localhost:3000"})", R"({"type":"InvalidUrl","message":"Enter a valid domain like example.com."})"},
      {R"({"input":"a.test","options":{"include_http":"yes"}})",
       R"("invalid args `options` for command `lookup_domain`: invalid type: string \"yes\", expected a boolean")"},
      {R"({})", R"("invalid args `input` for command `lookup_domain`: command lookup_domain missing required key input")"},
  };
  for (const auto& c : cases) {
    const auto r = h.call("lookup_domain", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.json, c.want) << c.args;
  }
  // Nothing was asked of any service.
  EXPECT_TRUE(world.dns.queries().empty());
  EXPECT_EQ(world.registry.fetches(), 0u);

  ServiceConfig broken = world.services;
  broken.extra_ca_file = "/nonexistent/ca.pem";
  CoreHarness b(broken);
  EXPECT_EQ(call(b, R"({"input":"shop.test"})"),
            R"({"type":"Lookup","message":"Unable to read the CA file /nonexistent/ca.pem."})");
}

TEST(LookupDomain, TwoLookupsStartedTogetherShareOneBootstrapFetch) {
  LookupWorld world;
  world.register_shop();
  FixtureResponse slow = FixtureResponse::text(
      R"({"services":[[["test"],[")" + world.rdap.base_url() + R"("]]]})", "application/json");
  slow.delay_head = 300ms;
  world.registry.set_response(slow);
  CoreHarness h(world.services);
  std::promise<CommandReply> first, second;
  h.core().dispatch("lookup_domain", R"({"input":"shop.test","options":{"include_signals":false}})",
                    [&](CommandReply r) { first.set_value(std::move(r)); });
  h.core().dispatch("lookup_domain", R"({"input":"other.test","options":{"include_signals":false}})",
                    [&](CommandReply r) { second.set_value(std::move(r)); });
  EXPECT_EQ(reply_value(first.get_future().get())["claim_status"], "Registered");
  // The second lookup used the same list: it asked the RDAP server too (and got 404).
  EXPECT_EQ(reply_value(second.get_future().get())["claim_status"], "LikelyAvailable");
  EXPECT_EQ(world.registry.fetches(), 1u);
  EXPECT_EQ(world.rdap.server().hits("/rdap/domain/other.test"), 1u);
}

// The steady clock moved on by whatever a test adds.
struct ShiftedClock {
  std::shared_ptr<std::atomic<std::int64_t>> shift_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  void advance(std::chrono::milliseconds d) const { *shift_ms += d.count(); }
  std::function<ServiceConfig::Clock::time_point()> fn() const {
    return [shift = shift_ms] { return ServiceConfig::Clock::now() + std::chrono::milliseconds(shift->load()); };
  }
};

TEST(LookupDomain, AFailedBootstrapIsLoadedAgainAMinuteLater) {
  LookupWorld world;
  world.register_shop();
  world.registry.set_response(FixtureResponse::text("oops", "text/plain"));
  ShiftedClock clock;
  world.services.now = clock.fn();
  CoreHarness h(world.services);
  const auto first = reply_value(h.call("lookup_domain", R"({"input":"shop.test"})"));
  // The registry is mended, but within the minute the failed load stands.
  world.registry.set_services({{{"test"}, {world.rdap.base_url()}}});
  clock.advance(59s);
  const auto second = reply_value(h.call("lookup_domain", R"({"input":"shop.test"})"));
  for (const auto& v : {first, second}) {
    EXPECT_TRUE(v["registration"].is_null());
    // DNS still shows the name in use.
    EXPECT_EQ(v["claim_status"], "Inconclusive");
    EXPECT_EQ(v["warnings"][0], "Registry data was unavailable. Use DNS and HTTP signals before assuming availability.");
  }
  EXPECT_EQ(world.registry.fetches(), 1u);
  EXPECT_TRUE(world.rdap.server().requests().empty());

  // A minute after the failed load, the next lookup loads again and gets registration data.
  clock.advance(1s);
  const auto third = reply_value(h.call("lookup_domain", R"({"input":"shop.test"})"));
  EXPECT_EQ(third["claim_status"], "Registered");
  EXPECT_EQ(third["registration"]["registrar"], "Shop Registrar, Inc.");
  EXPECT_EQ(world.registry.fetches(), 2u);

  // That successful load is kept, even when the registry breaks afterwards.
  world.registry.set_response(FixtureResponse::text("oops", "text/plain"));
  clock.advance(3600s);
  EXPECT_EQ(reply_value(h.call("lookup_domain", R"({"input":"shop.test"})"))["claim_status"], "Registered");
  EXPECT_EQ(world.registry.fetches(), 2u);
}

constexpr const char* kNothingReachedReply =
    R"({"type":"Lookup","message":"No DNS resolver, registry or web server could be reached. Check the network connection and try again."})";

// Nothing listens on port 9 of the loopback: every connection there is refused.
constexpr const char* kRefused = "http://127.0.0.1:9";

// What the registry list's server does.
enum class Registry {
  Lists,    // names the RDAP server for "test" (nothing for "zz")
  Broken,   // answers 200 with a body that is no registry document
  Fails,    // answers 500
  Refused,  // refuses connections
  Fenced,   // names an RDAP server for "test" on 127.0.0.2, which the fence refuses before connecting
};

constexpr const char* kRegistryUnavailable =
    "Registry data was unavailable. Use DNS and HTTP signals before assuming availability.";

// The command fails as unreachable only when it sent requests and none was answered.
TEST(LookupDomain, UnreachableOnlyWhenRequestsWentOutAndNoneWasAnswered) {
  struct Case {
    const char* name;
    bool dns_up;         // else the resolver refuses connections
    bool dns_portal;     // the resolver answers every query with an HTML page
    Registry registry;
    bool rdap_up;        // else the RDAP server the list names refuses connections
    bool web_up;         // http://<name> answers 503 (else refused); https probes are refused
    bool list_kept;      // an earlier lookup of the process loaded the list
    const char* args;
    const char* want;    // the rejection, or the claim
  };
  constexpr const char* kOff = R"("include_signals":false,"include_full_dns":false,"include_http":false)";
  const std::string off_test = std::string(R"({"input":"shop.test","options":{)") + kOff + "}}";
  const std::string off_zz = std::string(R"({"input":"foo.zz","options":{)") + kOff + "}}";
  const Case cases[] = {
      // Requests went out and nothing answered.
      {"all refused, signals", false, false, Registry::Refused, false, false, false, R"({"input":"shop.test"})",
       kNothingReachedReply},
      {"all refused, full DNS and probes", false, false, Registry::Refused, false, false, false,
       R"({"input":"shop.test","options":{"include_full_dns":true,"include_http":true}})", kNothingReachedReply},
      {"only the list asked, refused", true, false, Registry::Refused, false, false, false, off_test.c_str(),
       kNothingReachedReply},
      {"only unusable resolver bodies", true, true, Registry::Refused, false, false, false, R"({"input":"shop.test"})",
       kNothingReachedReply},
      {"list kept, RDAP server and resolver refused", false, false, Registry::Lists, false, false, true,
       R"({"input":"shop.test"})", kNothingReachedReply},
      {"list kept, no server for zz, resolver refused", false, false, Registry::Lists, false, false, true,
       R"({"input":"foo.zz"})", kNothingReachedReply},
      // The list's answer, whatever it said, tells nothing of the name.
      {"list answered with a broken body, resolver refused", false, false, Registry::Broken, false, false, false,
       R"({"input":"shop.test"})", kNothingReachedReply},
      {"list answered 500, resolver refused", false, false, Registry::Fails, false, false, false,
       R"({"input":"shop.test"})", kNothingReachedReply},
      {"list answered, RDAP server and resolver refused", false, false, Registry::Lists, false, false, false,
       R"({"input":"shop.test"})", kNothingReachedReply},
      // Nothing was asked: the claim rules hold.
      {"list kept, no server for zz, every option off", false, false, Registry::Lists, false, false, true,
       off_zz.c_str(), "LikelyAvailable"},
      // Without DNS queries or probes, the list's answer keeps the claim rules.
      {"list answered, no server for zz, every option off", false, false, Registry::Lists, false, false, false,
       off_zz.c_str(), "LikelyAvailable"},
      // A request the fence refused before it connected went nowhere.
      {"list kept, the only request an RDAP query the fence refused", false, false, Registry::Fenced, false, false,
       true, off_test.c_str(), "LikelyAvailable"},
      // Any other real answer keeps the claim rules.
      {"name errors only", true, false, Registry::Refused, false, false, false, R"({"input":"shop.test"})",
       "LikelyAvailable"},
      {"an RDAP 404 only, list kept", false, false, Registry::Lists, true, false, true, R"({"input":"free.test"})",
       "LikelyAvailable"},
      {"a probe answered 503 only", false, false, Registry::Refused, false, true, false,
       R"({"input":"shop.test","options":{"include_http":true}})", "LikelyAvailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWorld world;
    FixtureServer web("127.0.0.1");
    web.set("/", FixtureResponse::html("maintenance", 503));
    if (c.dns_portal) {
      world.dns.server().set_handler("/dns-query", [](const palvin::testing::ReceivedRequest&) {
        return FixtureResponse::html("<html>Sign in to the network</html>");
      });
    }
    if (!c.dns_up) world.services.doh_url = std::string(kRefused) + "/dns-query";
    if (c.registry == Registry::Refused) world.services.rdap_bootstrap_url = std::string(kRefused) + "/rdap/dns.json";
    if (c.registry == Registry::Broken) world.registry.set_response(FixtureResponse::text("oops", "text/plain"));
    if (c.registry == Registry::Fails) world.registry.set_response(FixtureResponse::html("down", 500));
    if (c.registry == Registry::Lists && !c.rdap_up) {
      world.registry.set_services({{{"test"}, {std::string(kRefused) + "/rdap/"}}});
    }
    if (c.registry == Registry::Fenced) {
      // The list comes from 127.0.0.1, public by this rule, so its servers are held to public
      // addresses; 127.0.0.2 is not one.
      world.services.discovery_address_allowed = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 1); };
      world.registry.set_services({{{"test"}, {"http://127.0.0.2:9/rdap/"}}});
    }
    world.services.connect_to = {"shop.test:443:127.0.0.1:9", "www.shop.test:443:127.0.0.1:9",
                                 "shop.test:80:127.0.0.1:" + std::to_string(c.web_up ? web.port() : 9)};
    CoreHarness h(world.services);
    if (c.list_kept) {
      ASSERT_TRUE(h.call("lookup_domain", std::string(R"({"input":"warm.zz","options":{)") + kOff + "}}").ok);
      world.registry.set_response(FixtureResponse::html("gone", 500));
    }
    const std::size_t fetches_before = world.registry.fetches();
    const auto reply = h.call("lookup_domain", c.args);
    if (c.list_kept) {
      EXPECT_EQ(world.registry.fetches(), fetches_before);
    }
    if (std::string(c.want) == kNothingReachedReply) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json, c.want);
    } else {
      const auto v = reply_value(reply);
      EXPECT_EQ(v["claim_status"], c.want) << reply.json;
      EXPECT_EQ(v["warnings"][0], kRegistryUnavailable);
    }
  }
}

// With the resolver and every web server refusing, a registry answer counts as evidence only
// when it gives the record or says the name is unknown (404); any other tells nothing of the
// name, and the lookup fails naming that answer. Without DNS queries and probes the claim
// rules hold, whatever the registry said.
TEST(LookupDomain, ARegistryAnswerWithoutARecordOrNotFoundIsNoEvidence) {
  struct Case {
    const char* name;
    FixtureResponse rdap;  // the RDAP server's answer for shop.test
    bool dns_up;           // the resolver gives name errors, else it refuses connections
    const char* options;
    const char* want;      // the rejection's message, or the claim
  };
  constexpr const char* kOff = R"({"include_signals":false,"include_full_dns":false,"include_http":false})";
  const auto status = [](int code) {
    FixtureResponse r = FixtureResponse::text(R"({"errorCode":)" + std::to_string(code) + "}", "application/rdap+json");
    r.status = code;
    return r;
  };
  const Case cases[] = {
      {"429", status(429), false, "null",
       "No DNS resolver or web server could be reached. The registry answered 429. Check the network connection and "
       "try again."},
      {"503, probes refused", status(503), false, R"({"include_http":true})",
       "No DNS resolver or web server could be reached. The registry answered 503. Check the network connection and "
       "try again."},
      {"200 that is no JSON", FixtureResponse::text("busy", "text/plain"), false, "null",
       "No DNS resolver or web server could be reached. The registry answered 200 without a usable record. Check the "
       "network connection and try again."},
      {"404", status(404), false, "null", "LikelyAvailable"},
      {"429, DNS queries and probes off", status(429), false, kOff, "LikelyAvailable"},
      {"429, the resolver's name errors", status(429), true, "null", "LikelyAvailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWorld world;
    world.rdap.set_domain("shop.test", c.rdap);
    if (!c.dns_up) world.services.doh_url = std::string(kRefused) + "/dns-query";
    world.services.connect_to = {"shop.test:443:127.0.0.1:9", "www.shop.test:443:127.0.0.1:9",
                                 "shop.test:80:127.0.0.1:9"};
    CoreHarness h(world.services);
    const auto reply = h.call("lookup_domain", std::string(R"({"input":"shop.test","options":)") + c.options + "}");
    EXPECT_EQ(world.rdap.server().hits("/rdap/domain/shop.test"), 1u);
    if (std::string(c.want).starts_with("No ")) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json, std::string(R"({"type":"Lookup","message":")") + c.want + "\"}");
    } else {
      const auto v = reply_value(reply);
      EXPECT_EQ(v["claim_status"], c.want) << reply.json;
      EXPECT_TRUE(v["registration"].is_null());
    }
  }
}

TEST(LookupDomain, ADrippingResolverEndsTheLookupWithinItsBudget) {
  LookupWorld world;
  world.register_shop();
  FixtureServer web("127.0.0.1");
  web.set("/", FixtureResponse::html("home"));
  world.services.connect_to = {"shop.test:443:127.0.0.1:" + std::to_string(web.port()),
                               "www.shop.test:443:127.0.0.1:" + std::to_string(web.port()),
                               "shop.test:80:127.0.0.1:" + std::to_string(web.port())};
  world.services.lookup_budget = 1500ms;
  world.services.lookup_request_timeout = 60s;
  // The first three replies take 100 ms, the fourth would come only after a minute, far
  // within its own limit; the apex A query, asked first, finds an address.
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  world.dns.server().set_handler("/dns-query", [&](const palvin::testing::ReceivedRequest& r) {
    std::size_t nth = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      arrivals.push_back(std::chrono::steady_clock::now());
      nth = arrivals.size();
    }
    const bool apex_a = r.target.find("name=shop.test&type=A") != std::string::npos &&
                        r.target.find("type=AAAA") == std::string::npos;
    FixtureResponse reply = FixtureResponse::text(
        palvin::testing::doh_reply_body(apex_a ? std::vector<palvin::testing::DohRecord>{{"shop.test.", 1, "192.0.2.10", 300}}
                                               : std::vector<palvin::testing::DohRecord>{},
                                        apex_a ? 0 : 3),
        "application/dns-json");
    reply.delay_head = nth < 4 ? 100ms : 60s;
    return reply;
  });
  CoreHarness h(world.services);
  const auto t0 = std::chrono::steady_clock::now();
  const auto v = reply_value(
      h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":true,"include_http":true}})"));
  const auto took = std::chrono::steady_clock::now() - t0;
  // The fourth request is cut at the budget's end (the bound only catches a wait for its reply).
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 15s);
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(arrivals.size(), 4u);
    for (const auto& at : arrivals) EXPECT_LT(at - t0, 1500ms);
  }
  // Nothing after the resolver was asked: no bootstrap, no RDAP, no probe.
  EXPECT_EQ(world.registry.fetches(), 0u);
  EXPECT_TRUE(world.rdap.server().requests().empty());
  EXPECT_TRUE(web.requests().empty());
  // The rules apply to what was obtained.
  EXPECT_EQ(v["claim_status"], "Inconclusive");
  EXPECT_TRUE(v["registration"].is_null());
  EXPECT_EQ(v["http_probes"].size(), 3u);
  EXPECT_EQ(v["http_probes"][0]["status_code"], nullptr);
  EXPECT_EQ(v["dns_records"], json::Json::parse(R"([{"record_type":"A","name":"shop.test","value":"192.0.2.10","ttl":300}])"));
}

TEST(LookupDomain, NoRequestStartsThirtySecondsAfterTheLookupBegan) {
  // Each reply moves the lookup's clock on by 4 s: on that clock the resolver drips.
  LookupWorld world;
  ShiftedClock clock;
  world.services = ServiceConfig{};
  world.services.now = clock.fn();
  world.services.doh_url = world.dns.url();
  world.services.rdap_bootstrap_url = world.registry.url();
  world.dns.server().set_handler("/dns-query", [&](const palvin::testing::ReceivedRequest&) {
    clock.advance(4s);
    return FixtureResponse::text(palvin::testing::doh_reply_body({}, 3), "application/dns-json");
  });
  CoreHarness h(world.services);
  const auto v = reply_value(h.call("lookup_domain", R"({"input":"shop.test","options":{"include_full_dns":true}})"));
  // Queries start at 0, 4, …, 28 s; the ninth would start at 32 s and is skipped, as is
  // everything after it.
  EXPECT_EQ(world.dns.server().requests().size(), 8u);
  EXPECT_EQ(world.registry.fetches(), 0u);
  EXPECT_EQ(v["claim_status"], "LikelyAvailable");
}

TEST(LookupDomain, EachRequestKeepsItsOwnLimitWithinTheBudget) {
  LookupWorld world;
  world.services.lookup_request_timeout = 300ms;
  world.services.rdap_bootstrap_url = std::string(kRefused) + "/rdap/dns.json";
  for (const char* type : {"A", "AAAA", "MX", "NS", "TXT"}) world.dns.reply("shop.test", type, palvin::testing::stalled_response());
  CoreHarness h(world.services);
  const auto t0 = std::chrono::steady_clock::now();
  const auto reply = h.call("lookup_domain", R"({"input":"shop.test"})");
  const auto took = std::chrono::steady_clock::now() - t0;
  // Five queries of 300 ms each, far inside the 30 s budget; no answer at all. The upper
  // bound only catches a wait past the requests' own limit.
  EXPECT_EQ(world.dns.queries().size(), 5u);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(reply.json, kNothingReachedReply);
}

// The registry list's fetch is one of the lookup's requests: a list whose name cannot be
// looked up in time, or whose proxy fails it, is named as any other request's would be, and a
// lookup that learned nothing from it never takes the name for a quiet one. The failed fetch
// stands for a minute, and the next lookup, which fetches nothing, fails as the first did.
TEST(LookupDomain, TheRegistryListsFetchCountsAsTheLookupsRequest) {
  enum class List {
    NameHangs,     // at registry.test, a name the resolver never answers for
    Refused,       // on a port that refuses connections
    ProxyRefused,  // through a proxy that refuses connections
  };
  struct Case {
    const char* name;
    bool dns_off;  // the DNS queries are off, else the resolver refuses connections
    List list;
    std::string want;  // the rejection's message
  };
  constexpr const char* kHung = "The name registry.test could not be looked up within 1 second.";
  const std::string asked_nothing = std::string(kNothingAsked) + kHung + std::string(kTryAgain);
  const std::string reached_nothing = std::string(kNothingReachedLead) + kHung + std::string(kTryAgain);
  const std::string through_proxy = std::string(kNothingReachedThroughProxy) +
                                    "The proxy at 127.0.0.1:9 could not be reached (Connection refused)." +
                                    std::string(kCheckTheProxy);
  const Case cases[] = {
      {"DNS queries off, the list's name hangs", true, List::NameHangs, asked_nothing},
      {"resolver refused, the list's name hangs", false, List::NameHangs, reached_nothing},
      {"DNS queries off, the list refused", true, List::Refused, std::string(kNothingReached)},
      {"DNS queries off, the list's proxy refused", true, List::ProxyRefused, through_proxy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWorld world;
    const auto release = std::make_shared<palvin::testing::Gate>();
    world.services.resolve_host = [released = release->opened()](const std::string& host, std::uint16_t) {
      if (host == "registry.test") released.wait();
      return std::vector<IpAddress>{};
    };
    world.services.rdap_bootstrap_timeout = 1s;
    if (!c.dns_off) world.services.doh_url = std::string(kRefused) + "/dns-query";
    const std::string registry_port = world.registry.url().substr(world.registry.url().rfind(':'));
    if (c.list == List::NameHangs) world.services.rdap_bootstrap_url = "http://registry.test" + registry_port;
    if (c.list == List::Refused) world.services.rdap_bootstrap_url = std::string(kRefused) + "/rdap/dns.json";
    if (c.list == List::ProxyRefused) world.services.proxy_environment.variables = {{"http_proxy", kRefused}};
    CoreHarness h(world.services);
    const std::string options = c.dns_off ? R"({"include_signals":false,"include_full_dns":false,"include_http":false})"
                                          : "null";
    for (const char* which : {"the lookup that fetched the list", "the next lookup"}) {
      SCOPED_TRACE(which);
      const auto reply = h.call("lookup_domain", std::string(R"({"input":"shop.test","options":)") + options + "}");
      EXPECT_FALSE(reply.ok) << reply.json;
      EXPECT_EQ(reply.json, R"({"type":"Lookup","message":")" + c.want + "\"}");
    }
    EXPECT_EQ(world.registry.fetches(), 0u);
  }
}

// A lookup whose time runs out while another lookup loads the registry list counts the list
// as a request that went unanswered and names it, rather than taking the name for a quiet one.
TEST(LookupDomain, ALookupWhoseTimeRunsOutWaitingForTheListSaysSo) {
  LookupWorld world;
  ShiftedClock clock;
  world.services.now = clock.fn();
  world.services.rdap_bootstrap_timeout = 10s;
  // The registry holds the first lookup's fetch until the test is done with the second lookup.
  const auto fetching = std::make_shared<palvin::testing::Gate>();
  const auto release = std::make_shared<palvin::testing::Gate>();
  world.registry.server().set_handler(
      "/rdap/dns.json", [fetching, released = release->opened()](const palvin::testing::ReceivedRequest&) {
        fetching->open();
        released.wait();
        return FixtureResponse::html("down", 500);
      });
  // The second lookup's first resolver query takes the whole of its budget, and its answer
  // is unusable.
  world.dns.server().set_handler("/dns-query", [clock](const palvin::testing::ReceivedRequest&) {
    clock.advance(31s);
    return FixtureResponse::html("<html>Sign in to the network</html>");
  });
  CoreHarness h(world.services);
  std::promise<CommandReply> first;
  h.core().dispatch("lookup_domain",
                    R"({"input":"shop.test","options":{"include_signals":false,"include_full_dns":false,"include_http":false}})",
                    [&](CommandReply r) { first.set_value(std::move(r)); });
  fetching->opened().wait();
  const auto second = h.call("lookup_domain", R"({"input":"shop.test"})");
  release->open();
  first.get_future().wait();
  EXPECT_EQ(second.json, R"({"type":"Lookup","message":")" + std::string(kNothingReachedLead) +
                             "The registry list could not be loaded within 30 seconds." + std::string(kTryAgain) +
                             "\"}");
  EXPECT_EQ(world.dns.queries().size(), 1u);
  EXPECT_EQ(world.registry.fetches(), 1u);
}

// An http:// request that a proxy takes and never answers cannot be told from a silent
// server: a lookup whose every request went so names the proxy with the server.
TEST(LookupDomain, ASilentHttpProxyIsNamed) {
  struct Case {
    const char* name;
    const char* options;
    std::size_t through_proxy;  // requests the proxy took
  };
  const Case cases[] = {
      {"only the registry list asked", R"({"include_signals":false,"include_full_dns":false,"include_http":false})", 1},
      {"the resolver and the registry list asked", "null", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupWorld world;
    palvin::testing::ForwardProxy proxy;
    proxy.stay_silent();
    world.services.proxy_environment.variables = {{"http_proxy", proxy.url()}};
    world.services.lookup_request_timeout = 250ms;
    world.services.rdap_bootstrap_timeout = 250ms;
    CoreHarness h(world.services);
    const auto reply = h.call("lookup_domain", std::string(R"({"input":"shop.test","options":)") + c.options + "}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"({"type":"Lookup","message":")" + std::string(kNothingReachedThroughProxy) +
                              "The website did not respond through the proxy at 127.0.0.1:" +
                              std::to_string(proxy.port()) + " within 250 milliseconds." +
                              std::string(kCheckTheProxy) + "\"}");
    EXPECT_EQ(proxy.requests().size(), c.through_proxy);
    EXPECT_TRUE(world.dns.queries().empty());
    EXPECT_EQ(world.registry.fetches(), 0u);
  }
}

TEST(LookupDomain, ProbesThroughConnectToWithTheTestCa) {
  palvin::testing::TempDir dir;
  const auto tls = palvin::testing::make_test_tls(dir.path(), {"shop.test", "www.shop.test"});
  palvin::testing::FixtureServer secure("127.0.0.1", tls);
  palvin::testing::FixtureServer plain("127.0.0.1");
  FixtureResponse home = FixtureResponse::html("home");
  home.headers.emplace_back("Server", "fixture-httpd/1.0");
  secure.set("/", home);
  plain.set("/", FixtureResponse::redirect("https://shop.test/", 301));
  LookupWorld world;
  world.services.extra_ca_file = tls.ca_file.string();
  world.services.connect_to = {"shop.test:443:127.0.0.1:" + std::to_string(secure.port()),
                               "www.shop.test:443:127.0.0.1:9", "shop.test:80:127.0.0.1:" + std::to_string(plain.port())};
  CoreHarness h(world.services);
  const auto v = reply_value(h.call("lookup_domain", R"({"input":"shop.test","options":{"include_http":true}})"));
  EXPECT_EQ(v["http_probes"], json::Json::parse(R"([
      {"url":"https://shop.test","reachable":true,"status_code":200,"final_url":null,"server":"fixture-httpd/1.0"},
      {"url":"http://shop.test","reachable":true,"status_code":200,"final_url":"https://shop.test/","server":"fixture-httpd/1.0"},
      {"url":"https://www.shop.test","reachable":false,"status_code":null,"final_url":null,"server":null}])"));
  EXPECT_EQ(v["signals"][0], "HTTP reachable at http://shop.test (200 \u2192 https://shop.test/ via fixture-httpd/1.0).");
  EXPECT_EQ(v["signals"][1], "HTTP reachable at https://shop.test (200 via fixture-httpd/1.0).");
  EXPECT_EQ(v["claim_status"], "Inconclusive");
}

TEST(LookupDomain, DevHostInvokeUsesItsSwitches) {
  LookupWorld world;
  world.register_shop();
  palvin::testing::TempDir data;
  const std::string command = std::string(PALVIN_DEVHOST) + " invoke lookup_domain '{\"input\":\"  https://WWW.Shop.Test:8443/a  \"}'" +
                              " --data " + data.path().string() + " --doh-url " + world.dns.url() +
                              " --rdap-bootstrap-url " + world.registry.url() +
                              " --connect-to shop.test:443:127.0.0.1:9 --connect-to www.shop.test:443:127.0.0.1:9";
  const auto out = palvin::testing::run_command(command);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, expected_registered_record() + "\n");
  // A missing CA file given with --ca-file reaches the lookup's client.
  const auto bad = palvin::testing::run_command(command + " --ca-file /nonexistent/ca.pem 2>&1 >/dev/null");
  EXPECT_EQ(bad.code, 1);
  // Start-up may first report on standard error that sign-in is not configured here.
  const auto refusal = bad.out.find("{\"type\"");
  ASSERT_NE(refusal, std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.substr(refusal), "{\"type\":\"Lookup\",\"message\":\"Unable to read the CA file /nonexistent/ca.pem.\"}\n");
  const auto missing = palvin::testing::run_command(std::string(PALVIN_DEVHOST) + " invoke lookup_domain '{}' --data " +
                                                    data.path().string() + " --doh-url 2>/dev/null");
  EXPECT_EQ(missing.code, 2);
}

TEST(LookupDomain, DevHostServeUsesItsSwitches) {
  LookupWorld world;
  world.register_shop();
  palvin::testing::TempDir data;
  palvin::testing::DevhostServeProcess serve(PALVIN_DEVHOST, data.path(),
                                             {"--doh-url", world.dns.url(), "--rdap-bootstrap-url", world.registry.url()});
  ASSERT_GT(serve.port(), 0);
  httplib::Client client("127.0.0.1", serve.port());
  const auto r = client.Post("/__ipc/lookup_domain", R"({"input":"  https://WWW.Shop.Test:8443/a  "})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true,"value":)" + expected_registered_record() + "}");
}

}  // namespace
}  // namespace palvin::domain
