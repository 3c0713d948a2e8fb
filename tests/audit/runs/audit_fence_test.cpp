// The fence of an audit run on real connections: a run whose start address counts as public
// never connects to a non-public address (a page's redirect, robots.txt and the sitemap
// included, and a name that resolves there too) and records a refused page as a failed
// fetch; a run that starts on a non-public address goes where its redirects lead, as before.
// With the dev host's rule 127.0.0.0/8 counts as public and ::1 does not, so loopback
// fixtures show both sides.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/seed.hpp"
#include "core/ip_address.hpp"
#include "support/address_rules.hpp"
#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"

namespace palvin {
namespace {

// The rule of these tests: public addresses and IPv4 loopback, so that IPv6 loopback (::1)
// stands for an address the rule refuses.
using palvin::testing::public_or_ipv4_loopback;

using testing::CoreHarness;
using testing::FixtureResponse;
using testing::FixtureServer;
using testing::SeedDb;

constexpr const char* kPrivateText = "Private or local network destinations are not crawled.";
constexpr const char* kOffSiteText = "The URL redirected outside the audited site boundary.";

enum class Destination { Ipv4, Ipv6, NameOfIpv6 };

// Where the redirects of a start site on 127.0.0.2 lead, and whether they may get there.
struct Side {
  const char* why;
  bool loopback_public;  // the dev host's --allow-loopback-destinations rule
  Destination to;
  bool reaches;
};

const Side kSides[] = {
    {"public start, hops to [::1] refused", true, Destination::Ipv6, false},
    {"public start, hops to a name resolving to ::1 refused", true, Destination::NameOfIpv6, false},
    {"public start, hops to 127.0.0.3 (public too) followed", true, Destination::Ipv4, true},
    {"private start, hops to 127.0.0.3 followed", false, Destination::Ipv4, true},
    {"private start, hops to [::1] followed", false, Destination::Ipv6, true},
};

// A server on ::1, or nothing where the machine has no IPv6 loopback.
std::unique_ptr<FixtureServer> ipv6_loopback_server() {
  try {
    return std::make_unique<FixtureServer>("::1");
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

class Fixture {
 public:
  explicit Fixture(const Side& side) : side_(side) {}

  bool usable() const { return side_.to == Destination::Ipv4 || v6_ != nullptr; }

  // A URL on the destination side whose path answers `response`.
  std::string destination(const std::string& path, FixtureResponse response) {
    if (side_.to == Destination::Ipv4) {
      v4_.set(path, std::move(response));
      return v4_.url(path);
    }
    v6_->set(path, std::move(response));
    const std::string port = std::to_string(v6_->port());
    if (side_.to == Destination::NameOfIpv6) return "http://inner.test:" + port + path;
    return "http://[::1]:" + port + path;
  }
  std::size_t destination_requests() const {
    return side_.to == Destination::Ipv4 ? v4_.requests().size() : v6_->requests().size();
  }

  ServiceConfig services() const {
    ServiceConfig s;
    s.crawl_concurrency = 2;
    if (side_.loopback_public) s.discovery_address_allowed = &public_or_ipv4_loopback;
    // The transport resolves inner.test to ::1 (as the dev host's --connect-to does).
    if (v6_) {
      const std::string port = std::to_string(v6_->port());
      s.connect_to.push_back("inner.test:" + port + ":[::1]:" + port);
    }
    return s;
  }

  FixtureServer start{"127.0.0.2"};

 private:
  Side side_;
  FixtureServer v4_{"127.0.0.3"};
  std::unique_ptr<FixtureServer> v6_ = ipv6_loopback_server();
};

// Runs `check` for each side whose servers this machine can bind; false when some could not.
template <class Check>
bool each_side(const Check& check) {
  bool all = true;
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.why);
    Fixture f(side);
    if (!f.usable()) {
      all = false;
      continue;
    }
    check(side, f);
  }
  return all;
}

std::string start_audit(CoreHarness& h, const std::string& url, const std::string& mode) {
  auto r = h.call("start_audit", fmt::format(R"({{"url":"{}","mode":{},"localApplicable":false}})", url, mode));
  EXPECT_TRUE(r.ok) << r.json;
  h.core().wait_idle();
  return r.json;
}

// The fastest crawl rate keeps the pacing short.
void set_fast_rate(CoreHarness& h) {
  std::string doc = h.call("get_settings").json;
  const std::string from = "\"rate_limit_rps\":2.0";
  ASSERT_NE(doc.find(from), std::string::npos) << doc;
  doc.replace(doc.find(from), from.size(), "\"rate_limit_rps\":20.0");
  ASSERT_TRUE(h.call("save_settings", "{\"settings\":" + doc + "}").ok);
}

TEST(AuditFence, SiteAuditPagesRobotsAndSitemap) {
  const bool all_ran = each_side([](const Side& side, Fixture& f) {
    f.start.set("/", FixtureResponse::html("<title>Home</title><a href=\"/hop\">hop</a>"));
    f.start.set("/hop", FixtureResponse::redirect(f.destination("/landing", FixtureResponse::html("<title>L</title>"))));
    f.start.set("/robots.txt",
                FixtureResponse::redirect(f.destination("/robots.txt", FixtureResponse::text("User-agent: *\n"))));
    f.start.set("/sitemap.xml", FixtureResponse::redirect(f.destination(
                                    "/sitemap.xml", FixtureResponse::text("<urlset></urlset>", "application/xml"))));
    CoreHarness h(f.services());
    set_fast_rate(h);
    SeedDb db(h.core().db());

    const std::string run = start_audit(h, f.start.url("/"), R"({"SiteCrawl":{"max_pages":10}})");
    EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "done");
    EXPECT_EQ(db.text("SELECT fetch_error FROM pages WHERE run_id = " + run + " AND requested_url = '" +
                      f.start.url("/hop") + "'"),
              side.reaches ? kOffSiteText : kPrivateText);
    // Followed: robots.txt, the sitemap and the page's hop; fenced: nothing at all.
    EXPECT_EQ(f.destination_requests(), side.reaches ? 3u : 0u);
  });
  if (!all_ran) GTEST_SKIP() << "::1 cannot be bound here: its cases did not run";
}

TEST(AuditFence, SinglePageAudit) {
  const bool all_ran = each_side([](const Side& side, Fixture& f) {
    const std::string to = f.destination("/landing", FixtureResponse::html("<title>Landing</title><p>x</p>"));
    f.start.set("/hop", FixtureResponse::redirect(to));
    CoreHarness h(f.services());
    SeedDb db(h.core().db());

    const std::string run = start_audit(h, f.start.url("/hop"), R"("SingleUrl")");
    const std::string page = "SELECT url || '|' || COALESCE(fetch_error, 'NULL') FROM pages WHERE run_id = " + run;
    if (side.reaches) {
      EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), "done");
      EXPECT_EQ(db.text(page), to + "|NULL");
      EXPECT_EQ(f.destination_requests(), 1u);
    } else {
      EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + run), std::string("failed:Crawl error: ") + kPrivateText);
      EXPECT_EQ(db.text(page), f.start.url("/hop") + "|" + kPrivateText);
      EXPECT_EQ(f.destination_requests(), 0u);
    }
  });
  if (!all_ran) GTEST_SKIP() << "::1 cannot be bound here: its cases did not run";
}

// The first lookup of a run (its start's, which decides the fence) ends at the request time
// limit like every other, and the run says the name was not looked up, not that the website
// did not answer: it was never asked.
TEST(AuditFence, AStartWhoseNameIsNotLookedUpInTimeIsNamed) {
  const auto release = std::make_shared<testing::Gate>();
  ServiceConfig services;
  services.http_request_timeout = std::chrono::seconds(1);
  services.resolve_host = [released = release->opened()](const std::string&, std::uint16_t) {
    released.wait();
    return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 2)};
  };
  CoreHarness h(services);
  SeedDb db(h.core().db());
  const std::string text = "The name h1.example could not be looked up within 1 second.";
  const std::string single = start_audit(h, "http://h1.example/", R"("SingleUrl")");
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + single), "failed:Crawl error: " + text);
  EXPECT_EQ(db.text("SELECT fetch_error FROM pages WHERE run_id = " + single), text);
  const std::string crawl = start_audit(h, "http://h1.example/", R"({"SiteCrawl":{"max_pages":5}})");
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + crawl), "failed:Crawl error: " + text);
  release->open();
}

}  // namespace
}  // namespace palvin
