// The claim, its summary, the signal lines and the warnings from given evidence.
#include <gtest/gtest.h>

#include "domain/claim.hpp"

namespace palvin::domain {
namespace {

// Each accessor rebuilds the Evidence for "shop.test" from the four fields and decides the claim
// again, so signals and warnings always see the claim decided from the same facts. The positional
// initialisers in the tests follow the field order: registration, records, nameservers, probes.
struct Facts {
  std::optional<Registration> registration;
  std::vector<DnsRecord> records;
  std::vector<std::string> nameservers;
  std::vector<HttpProbe> probes;

  Evidence evidence() const { return {"shop.test", registration, records, nameservers, probes}; }
  ClaimStatus claim() const { return decide_claim(evidence()); }
  std::vector<std::string> signals() const { return signal_lines(evidence(), claim()); }
  std::vector<std::string> warnings() const { return lookup_warnings(evidence(), claim()); }
};

// The TTL is fixed at 300 because no expectation in this file depends on it.
DnsRecord row(std::string type, std::string name, std::string value) {
  return {std::move(type), std::move(name), std::move(value), 300};
}

// Only url, reachable and status_code are set; final_url and server stay default, so the signal
// line carries just the status, as in "(200)".
HttpProbe reachable(std::string url, std::uint16_t status) {
  HttpProbe p;
  p.url = std::move(url);
  p.reachable = true;
  p.status_code = status;
  return p;
}

// The table shows that any Registration, even a default one, decides Registered. Without one, TXT
// and SOA rows and unreachable probes leave LikelyAvailable, while an A, AAAA, CNAME or MX row,
// including one only on the www name, a nameserver or a reachable probe gives Inconclusive.
TEST(Claim, ClaimTable) {
  struct Case {
    const char* why;
    Facts facts;
    ClaimStatus want;
  };
  // A status of 500 with reachable left false still counts as no footprint, so the status alone
  // does not decide.
  HttpProbe unreachable;
  unreachable.url = "https://shop.test";
  unreachable.status_code = 500;
  const Case cases[] = {
      {"registration, even empty", {Registration{}, {}, {}, {}}, ClaimStatus::Registered},
      {"nothing at all", {}, ClaimStatus::LikelyAvailable},
      {"only TXT and SOA rows", {std::nullopt, {row("TXT", "shop.test", "x"), row("SOA", "shop.test", "y")}, {}, {}},
       ClaimStatus::LikelyAvailable},
      {"an unreachable probe", {std::nullopt, {}, {}, {unreachable}}, ClaimStatus::LikelyAvailable},
      {"a CNAME of the www name only", {std::nullopt, {row("CNAME", "www.shop.test", "x.test.")}, {}, {}},
       ClaimStatus::Inconclusive},
      {"an A row of the www name only", {std::nullopt, {row("A", "www.shop.test", "192.0.2.1")}, {}, {}},
       ClaimStatus::Inconclusive},
      {"an AAAA row", {std::nullopt, {row("AAAA", "shop.test", "2001:db8::1")}, {}, {}}, ClaimStatus::Inconclusive},
      {"an MX row", {std::nullopt, {row("MX", "shop.test", "10 mx.shop.test.")}, {}, {}}, ClaimStatus::Inconclusive},
      {"a nameserver", {std::nullopt, {}, {"ns1.host.test"}, {}}, ClaimStatus::Inconclusive},
      {"a reachable probe", {std::nullopt, {}, {}, {reachable("https://shop.test", 200)}}, ClaimStatus::Inconclusive},
  };
  for (const auto& c : cases) EXPECT_EQ(c.facts.claim(), c.want) << c.why;
}

TEST(Claim, SummariesAndWarnings) {
  // Registered gives no warnings. Each of the other two statuses gets the registry-unavailable
  // warning first and then its own caution.
  Facts registered{Registration{}, {}, {}, {}};
  EXPECT_EQ(claim_summary(ClaimStatus::Registered),
            "Registry data shows an active domain record. Treat this name as claimed.");
  EXPECT_EQ(claim_summary(ClaimStatus::LikelyAvailable),
            "No registry record and no DNS or HTTP footprint were detected. The name may still be available.");
  EXPECT_EQ(claim_summary(ClaimStatus::Inconclusive),
            "DNS or HTTP signals suggest the name is in use, but registry confirmation was unavailable.");
  EXPECT_TRUE(registered.warnings().empty());
  const std::string unavailable =
      "Registry data was unavailable. Use DNS and HTTP signals before assuming availability.";
  EXPECT_EQ(Facts{}.warnings(),
            (std::vector<std::string>{unavailable,
                                      "Likely available is not a guarantee. Confirm with an authoritative "
                                      "source before acting."}));
  // One nameserver is enough for Inconclusive, as in the table.
  Facts inconclusive{std::nullopt, {}, {"ns1.host.test"}, {}};
  EXPECT_EQ(inconclusive.warnings(),
            (std::vector<std::string>{unavailable,
                                      "Treat inconclusive results as unverified. Some registries redact data "
                                      "or block automated lookups."}));
}

TEST(Claim, SignalsOfARegisteredDomainInByteOrder) {
  Registration r;
  r.registrar = "Registrar Inc.";
  r.created = "2001-02-03";
  r.updated = "2020-01-01";  // gives no line
  r.expires = "2030-02-03";
  // The statuses keep the given order inside their line; only whole lines are sorted.
  r.statuses = {"Client Transfer Prohibited", "Active"};
  r.handle = "H-1";  // gives no line
  HttpProbe redirected = reachable("http://shop.test", 200);
  redirected.final_url = "https://shop.test/";
  redirected.server = "nginx";
  HttpProbe bare;
  bare.url = "https://www.shop.test";
  bare.reachable = true;  // no status: "response"
  Facts f{r,
          {row("A", "shop.test", "192.0.2.2"), row("A", "shop.test", "192.0.2.1"), row("A", "www.shop.test", "192.0.2.9"),
           row("AAAA", "shop.test", "2001:db8::1"), row("MX", "shop.test", "10 mx.shop.test.")},
          {"ns1.host.test", "ns2.host.test", "ns3.host.test", "ns4.host.test", "ns5.host.test", "ns6.host.test"},
          {reachable("https://shop.test", 200), redirected, bare}};
  const std::vector<std::string> want = {
      "HTTP reachable at http://shop.test (200 \u2192 https://shop.test/ via nginx).",
      "HTTP reachable at https://shop.test (200).",
      "HTTP reachable at https://www.shop.test (response).",
      "IPv4 (A): 192.0.2.2, 192.0.2.1, 192.0.2.9.",
      "IPv6 (AAAA): 2001:db8::1.",
      "Mail exchangers (MX): 10 mx.shop.test..",
      "Nameservers: ns1.host.test, ns2.host.test, ns3.host.test, ns4.host.test.",
      "Registered on 2001-02-03.",
      "Registrar: Registrar Inc..",
      "Registry expiration date: 2030-02-03.",
      "Registry record found \u2014 domain is registered.",
      "Registry statuses: Client Transfer Prohibited, Active.",
  };
  EXPECT_EQ(f.signals(), want);
}

// The rows "PARKED" and "parking=yes" both lead to one parking line, and "unrelated" gives none.
// Each marker line appears once, however many rows match it.
TEST(Claim, TxtMarkersFirstMatchOnlyAndDuplicatesRemoved) {
  Facts f{std::nullopt,
          {row("TXT", "shop.test", "\"v=spf1 include:mail.test ~all\""),
           row("TXT", "shop.test", "\"V=SPF1 -all\""),
           row("TXT", "shop.test", "\"v=spf1 google-site-verification=abc\""),
           row("TXT", "shop.test", "\"google-site-verification=xyz\""),
           row("TXT", "shop.test", "\"OneTrust-Domain-Verification=1\""),
           row("TXT", "shop.test", "\"this domain is PARKED\""),
           row("TXT", "shop.test", "\"parking=yes\""),
           row("TXT", "shop.test", "\"unrelated\"")},
          {},
          {}};
  // TXT rows alone leave the claim LikelyAvailable, as in the table.
  EXPECT_EQ(f.claim(), ClaimStatus::LikelyAvailable);
  const std::vector<std::string> want = {
      "No apex nameserver delegation found.",
      "No registry, DNS, or HTTP footprint detected at inspection time.",
      "TXT includes Google site verification.",
      "TXT includes OneTrust domain verification.",
      "TXT includes SPF \u2014 outbound mail policy is declared.",
      "TXT suggests a parking or holding page setup.",
  };
  // The records are not empty, so no "No public DNS or HTTP footprint" line.
  EXPECT_EQ(f.signals(), want);
}

TEST(Claim, NoFootprintLine) {
  // With no facts at all, three lines appear in byte order.
  EXPECT_EQ(Facts{}.signals(),
            (std::vector<std::string>{"No apex nameserver delegation found.",
                                      "No public DNS or HTTP footprint found for shop.test.",
                                      "No registry, DNS, or HTTP footprint detected at inspection time."}));
  // A reachable probe alone suppresses it; an unreachable one does not.
  Facts probed{std::nullopt, {}, {}, {reachable("https://shop.test", 301)}};
  for (const auto& line : probed.signals()) EXPECT_EQ(line.find("No public DNS"), std::string::npos) << line;
}

}  // namespace
}  // namespace palvin::domain
