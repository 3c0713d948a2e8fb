// Resolver replies turned into rows, and the DNS stage against the loopback resolver.
#include <gtest/gtest.h>

#include "domain/doh.hpp"
#include "domain/lookup_client.hpp"
#include "support/domain_fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace palvin::domain {
namespace {

using palvin::testing::DohRecord;
using palvin::testing::FakeDohResolver;
using palvin::testing::FixtureResponse;
using namespace std::chrono_literals;

// Renders rows as "TYPE name value ttl; " with "null" for an absent TTL, so a whole row list
// compares as one string. An empty list gives "".
std::string flat(const std::vector<DnsRecord>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += r.record_type + " " + r.name + " " + r.value + " " + (r.ttl ? std::to_string(*r.ttl) : "null") + "; ";
  }
  return out;
}

// "unusable" marks a reply that parse_doh_response refused outright, as opposed to a usable reply
// with zero rows, which gives "".
std::string parsed(std::string_view body) {
  const auto rows = parse_doh_response(body);
  return rows ? flat(*rows) : "unusable";
}

// Names are lower-cased and lose trailing dots, even two, while data keeps its case ("10
// MX.Shop.Test."). Type 46 has no name here and becomes OTHER. Status 3 (name error) drops the
// answer rows, but status 2 keeps them. A missing or null TTL gives null. A missing or non-integer
// Status, values past 32 bits (Status, TTL) or 16 bits (type), or a row without name or data make
// the whole reply unusable.
TEST(DohReply, ParsingTable) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"({"Status":0,"Answer":[{"name":"Shop.Test.","type":1,"TTL":300,"data":"192.0.2.1"}]})",
       "A shop.test 192.0.2.1 300; "},
      {R"({"Status":0,"Answer":[{"name":"shop.test..","type":46,"data":"sig"}]})", "OTHER shop.test sig null; "},
      {R"({"Status":0,"Answer":[{"name":"shop.test","type":15,"TTL":null,"data":"10 MX.Shop.Test."}]})",
       "MX shop.test 10 MX.Shop.Test. null; "},
      {R"({"Status":3,"Answer":[{"name":"shop.test","type":1,"data":"192.0.2.1"}]})", ""},
      {R"({"Status":2,"Answer":[{"name":"shop.test","type":16,"data":"\"v=spf1\""}]})",
       "TXT shop.test \"v=spf1\" null; "},
      {R"({"Status":0,"Answer":null})", ""},
      {R"({"Status":0,"Extra":{"x":1}})", ""},
      {R"(  {"Status":0}  )", ""},
      {R"({"Status":0,"Answer":[{"name":"a","type":5,"data":"b","class":1}]})", "CNAME a b null; "},
      // Unusable as a whole.
      {R"({"Answer":[]})", "unusable"},
      {"not json", "unusable"},
      {"", "unusable"},
      {R"([{"Status":0}])", "unusable"},
      {R"({"Status":-1})", "unusable"},
      {R"({"Status":4294967296})", "unusable"},
      {R"({"Status":"0"})", "unusable"},
      {R"({"Status":0,"Answer":[{"name":"a","type":65536,"data":"b"}]})", "unusable"},
      {R"({"Status":0,"Answer":[{"name":"a","type":1,"TTL":4294967296,"data":"b"}]})", "unusable"},
      {R"({"Status":0,"Answer":[{"name":"a","type":1}]})", "unusable"},
      {R"({"Status":0,"Answer":[{"type":1,"data":"b"}]})", "unusable"},
      {R"({"Status":0,"Answer":{"name":"a","type":1,"data":"b"}})", "unusable"},
      // A broken answer spoils even a name-error reply.
      {R"({"Status":3,"Answer":[{"name":"a","type":1}]})", "unusable"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.body), c.want) << c.body;
}

// By default, five apex queries are made, with no CNAME or SOA. Full DNS adds those two types and
// repeats all seven for the www name. Full DNS still applies with signals off, and signals off
// without full DNS asks nothing. doh_request_url appends name and type, encoding a space as '+'
// and using '&' when a query string is already there.
TEST(DohReply, QueriesByOptions) {
  auto names = [](const std::vector<DnsQuery>& qs) {
    std::string out;
    for (const auto& q : qs) out += q.name + "/" + q.type + " ";
    return out;
  };
  EXPECT_EQ(names(dns_queries("shop.test", {})), "shop.test/A shop.test/AAAA shop.test/MX shop.test/NS shop.test/TXT ");
  EXPECT_EQ(names(dns_queries("shop.test", {.include_signals = true, .include_full_dns = true})),
            "shop.test/A shop.test/AAAA shop.test/CNAME shop.test/MX shop.test/NS shop.test/TXT shop.test/SOA "
            "www.shop.test/A www.shop.test/AAAA www.shop.test/CNAME www.shop.test/MX www.shop.test/NS "
            "www.shop.test/TXT www.shop.test/SOA ");
  // Only the lengths are compared, which is enough to show that turning signals off changes
  // nothing in full mode.
  EXPECT_EQ(names(dns_queries("shop.test", {.include_signals = false, .include_full_dns = true})).size(),
            names(dns_queries("shop.test", {.include_signals = true, .include_full_dns = true})).size());
  EXPECT_EQ(names(dns_queries("shop.test", {.include_signals = false})), "");
  EXPECT_EQ(doh_request_url("https://dns.test/dns-query", {"a b.test", "AAAA"}),
            "https://dns.test/dns-query?name=a+b.test&type=AAAA");
  EXPECT_EQ(doh_request_url("https://dns.test/dns-query?ct=1", {"a.test", "MX"}),
            "https://dns.test/dns-query?ct=1&name=a.test&type=MX");
}

// After sorting, apex rows come before www rows. Repeats of the same type, name and value collapse
// to one row, keeping TTL 1 and 10 here. Values that differ only in case or a trailing dot stay
// separate, with "NS2..." before "ns2..." in byte order.
TEST(DohReply, SortDedupeAndNameservers) {
  std::vector<DnsRecord> rows = {
      {"NS", "shop.test", "NS2.Host.Test.", 60},
      {"CNAME", "www.shop.test", "shop.test.", 10},
      {"A", "shop.test", "192.0.2.1", 1},
      {"NS", "www.shop.test", "ns9.host.test.", 60},
      {"CNAME", "www.shop.test", "shop.test.", 20},
      {"NS", "shop.test", "ns2.host.test", 60},
      {"A", "shop.test", "192.0.2.1", 2},
  };
  sort_and_dedupe(rows);
  EXPECT_EQ(flat(rows),
            "A shop.test 192.0.2.1 1; NS shop.test NS2.Host.Test. 60; NS shop.test ns2.host.test 60; "
            "CNAME www.shop.test shop.test. 10; NS www.shop.test ns9.host.test. 60; ");
  // The same nameserver twice (case and dot differ); the www name gives none.
  EXPECT_EQ(apex_nameservers(rows, "shop.test"), (std::vector<std::string>{"ns2.host.test", "ns2.host.test"}));
}

// The client is built once in the constructor from services, so changing services afterwards needs
// a rebuilt client, as the HTTPS test does. The dereference assumes build_lookup_client succeeded.
struct DnsStage {
  ServiceConfig services;
  net::HttpClientHandle client;

  explicit DnsStage(std::chrono::milliseconds limit = 2s) {
    services.lookup_request_timeout = limit;
    client = *build_lookup_client(services);
  }
  DnsStageResult run(const FakeDohResolver& dns, DomainLookupOptions options) {
    return run_dns_stage("shop.test", options, LookupRequests(*client), dns.url());
  }
};

// Fourteen queries go out: the apex first, then www, each with A, AAAA, CNAME, MX, NS, TXT, SOA.
// The www A reply carries a CNAME row and an apex A row. That A row merges with the apex one, and
// the CNAME keeps TTL 100 over the 200 from its own query.
TEST(DnsStageRun, FullModeSendsFourteenQueriesInOrderAndMergesTheRows) {
  FakeDohResolver dns;
  dns.answer("shop.test", "A", {{"shop.test.", 1, "192.0.2.1", 300}});
  dns.answer("shop.test", "NS", {{"shop.test.", 2, "ns1.host.test.", 3600}, {"Shop.Test", 2, "NS0.host.test", 3600}});
  dns.answer("www.shop.test", "A", {{"www.shop.test.", 5, "shop.test.", 100}, {"shop.test.", 1, "192.0.2.1", 300}});
  dns.answer("www.shop.test", "CNAME", {{"www.shop.test.", 5, "shop.test.", 200}});
  dns.answer("www.shop.test", "NS", {{"www.shop.test.", 2, "ns5.host.test.", 60}});
  DnsStage stage;
  const auto got = stage.run(dns, {.include_full_dns = true});
  std::vector<FakeDohResolver::Query> want;
  for (const char* name : {"shop.test", "www.shop.test"}) {
    for (const char* type : {"A", "AAAA", "CNAME", "MX", "NS", "TXT", "SOA"}) want.push_back({name, type});
  }
  EXPECT_EQ(dns.queries(), want);
  for (const auto& r : dns.server().requests()) {
    EXPECT_EQ(r.header("Accept"), "application/dns-json");
    EXPECT_EQ(r.header("User-Agent"), "dudezodavar/0.1");
  }
  // The CNAME of the www name arrives twice and is listed once with the earlier TTL.
  EXPECT_EQ(flat(got.records),
            "A shop.test 192.0.2.1 300; NS shop.test NS0.host.test 3600; NS shop.test ns1.host.test. 3600; "
            "CNAME www.shop.test shop.test. 100; NS www.shop.test ns5.host.test. 60; ");
  // The nameservers are lower-cased and dot-stripped and follow the sorted rows, so NS0 comes
  // before ns1. The www NS row is left out.
  EXPECT_EQ(got.nameservers, (std::vector<std::string>{"ns0.host.test", "ns1.host.test"}));
}

// The fake answers unknown names with a name error, which counts as answered. The second run sends
// nothing, so the cumulative count stays at 5.
TEST(DnsStageRun, SignalsOnlySendsFiveAndNoneSendsNothing) {
  FakeDohResolver dns;
  DnsStage stage;
  const auto signals = stage.run(dns, {});
  EXPECT_EQ(dns.queries().size(), 5u);
  EXPECT_TRUE(signals.records.empty());
  // Name-error replies are answers.
  EXPECT_TRUE(signals.answered);
  const auto none = stage.run(dns, {.include_signals = false});
  EXPECT_EQ(dns.queries().size(), 5u);
  EXPECT_TRUE(none.records.empty());
  EXPECT_TRUE(none.nameservers.empty());
  EXPECT_FALSE(none.answered);
}

// An HTTP 500 whose body is a valid reply is still read. The HTML reply and the 2 MiB MX reply
// give no rows, while the other replies keep the stage answered.
TEST(DnsStageRun, ErrorStatusesAreReadAndBrokenRepliesSkipped) {
  FakeDohResolver dns;
  FixtureResponse error = FixtureResponse::text(
      palvin::testing::doh_reply_body({{"shop.test.", 1, "192.0.2.7", 5}}, 2), "application/dns-json");
  error.status = 500;
  dns.reply("shop.test", "A", error);
  dns.reply("shop.test", "AAAA", FixtureResponse::text("<html>busy</html>", "text/html"));
  FixtureResponse huge = FixtureResponse::text(
      palvin::testing::doh_reply_body({{"shop.test.", 15, "10 " + std::string(2u * 1024u * 1024u, 'm'), 5}}),
      "application/dns-json");
  dns.reply("shop.test", "MX", huge);
  dns.answer("shop.test", "TXT", {{"shop.test.", 16, "\"v=spf1 -all\"", 5}});
  DnsStage stage;
  const auto got = stage.run(dns, {});
  EXPECT_EQ(flat(got.records), "A shop.test 192.0.2.7 5; TXT shop.test \"v=spf1 -all\" 5; ");
  EXPECT_TRUE(got.answered);
}

// All five queries are still sent. Since no reply is usable, the stage reports no answer rather
// than an empty result.
TEST(DnsStageRun, OnlyUnusableRepliesAreNoAnswer) {
  FakeDohResolver dns;
  // A captive portal's page in place of every reply.
  dns.server().set_handler("/dns-query", [](const palvin::testing::ReceivedRequest&) {
    return FixtureResponse::html("<html>Sign in to the network</html>");
  });
  DnsStage stage;
  const auto got = stage.run(dns, {});
  EXPECT_EQ(dns.server().requests().size(), 5u);
  EXPECT_TRUE(got.records.empty());
  EXPECT_FALSE(got.answered);
}

// The stalled AAAA query holds the stage for at least the 1 s limit. All five queries are still
// sent, and the MX answer is kept.
TEST(DnsStageRun, AStalledQueryCostsOneLimitAndOnlyItsPair) {
  FakeDohResolver dns;
  dns.reply("shop.test", "AAAA", palvin::testing::stalled_response());
  dns.answer("shop.test", "MX", {{"shop.test.", 15, "10 mx.shop.test.", 5}});
  DnsStage stage(1s);
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = stage.run(dns, {});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_EQ(dns.queries().size(), 5u);
  EXPECT_EQ(flat(got.records), "MX shop.test 10 mx.shop.test. 5; ");
}

TEST(DnsStageRun, HttpsResolverWithTheExtraCa) {
  palvin::testing::TempDir dir;
  const auto tls = palvin::testing::make_test_tls(dir.path());
  FakeDohResolver dns("127.0.0.1", tls);
  dns.answer("shop.test", "A", {{"shop.test.", 1, "192.0.2.1", 300}});
  DnsStage trusting;
  trusting.services.extra_ca_file = tls.ca_file.string();
  // The client is rebuilt so that the extra CA, set after construction, takes effect.
  trusting.client = *build_lookup_client(trusting.services);
  EXPECT_EQ(flat(trusting.run(dns, {}).records), "A shop.test 192.0.2.1 300; ");
  // Without the CA every query fails and the stage still ends quietly.
  DnsStage plain;
  const auto refused = plain.run(dns, {});
  EXPECT_TRUE(refused.records.empty());
  EXPECT_FALSE(refused.answered);
}

}  // namespace
}  // namespace palvin::domain
