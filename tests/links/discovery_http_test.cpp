// Discovery over real connections to fixture hosts on loopback: the destination policy
// checked at connect time (redirect hops and re-resolved names included), the default
// policy refusing loopback seeds, a host whose lookup hangs (looked up once), a host met
// while every lookup slot is held (looked up again once one is free), "localhost" under the
// loopback rule (directly and through a proxy), the site's own root page, rows written as
// each page ends, and cancelling or quitting a running job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "links/destination.hpp"
#include "links/discovery_crawl.hpp"
#include "links_db.hpp"
#include "net/resolve.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/gate.hpp"

namespace palvin::links {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

ServiceConfig fast_services() {
  ServiceConfig s;
  s.sleep = [](std::chrono::milliseconds) {};
  return s;
}

class DiscoveryHttp : public ::testing::Test {
 protected:
  void open(ServiceConfig services) {
    h_ = std::make_unique<testing::CoreHarness>(std::move(services));
    target_ = testing::insert_target(db(), site_.url("/"));
  }
  db::DbState& db() { return h_->core().db(); }

  void audit_with_seeds(const std::vector<std::string>& seeds) {
    testing::exec_sql(db(), fmt::format("INSERT INTO runs (target_id, mode, status) VALUES ({}, '\"SingleUrl\"', 'done')",
                                        target_));
    const auto run = testing::sql_text(db(), "SELECT last_insert_rowid()");
    testing::exec_sql(db(), fmt::format("INSERT INTO pages (run_id, url) VALUES ({}, '{}')", run, site_.url("/")));
    const auto page = testing::sql_text(db(), "SELECT last_insert_rowid()");
    for (const auto& s : seeds) {
      testing::exec_sql(db(), fmt::format("INSERT INTO page_links (run_id, page_id, to_url, link_type) "
                                          "VALUES ({}, {}, '{}', 'external')", run, page, s));
    }
  }

  // Starts a job through its command and waits for the background task to end.
  nlohmann::json run_discovery() {
    testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{},"maxPages":20}})", target_));
    h_->core().wait_idle();
    return testing::ok_json(*h_, "get_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  }

  std::vector<std::string> frontier() {
    return testing::sql_rows(db(), "SELECT url || ' ' || status || COALESCE(' ' || detail, '') FROM backlink_frontier "
                                   "ORDER BY rowid");
  }

  FixtureServer site_{"127.0.0.1"};
  FixtureServer two_{"127.0.0.2"};
  FixtureServer three_{"127.0.0.3"};
  std::unique_ptr<testing::CoreHarness> h_;
  std::int64_t target_ = 0;
};

TEST_F(DiscoveryHttp, RedirectToARefusedAddressIsRefusedAtConnect) {
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = [](const IpAddress& ip) { return ip == IpAddress::v4_of(127, 0, 0, 2); };
  open(std::move(services));
  two_.set("/hop", FixtureResponse::redirect(three_.url("/landing")));
  two_.set("/ok", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  three_.set("/landing", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  audit_with_seeds({two_.url("/hop"), two_.url("/ok")});

  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(frontier(), (std::vector<std::string>{
                            two_.url("/hop") + " failed Private or local network destinations are not crawled.",
                            two_.url("/ok") + " done"}));
  EXPECT_TRUE(three_.requests().empty());
  EXPECT_EQ(two_.hits("/robots.txt"), 1u);
  EXPECT_EQ(two_.requests().back().header("user-agent"), "dudezodavar/0.1 native-backlink-index");
  EXPECT_EQ(testing::sql_rows(db(), "SELECT source_url FROM backlinks"), std::vector<std::string>{two_.url("/ok")});
}

TEST_F(DiscoveryHttp, NameThatResolvesElsewhereAtConnectIsRefused) {
  // The destination test sees a public address; the connection would reach 127.0.0.2.
  ServiceConfig services = fast_services();
  services.resolve_host = [](const std::string&, std::uint16_t) {
    return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
  };
  services.connect_to = {fmt::format("rebind.example:80:127.0.0.2:{}", two_.port())};
  open(std::move(services));
  two_.set("/", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  audit_with_seeds({"http://rebind.example/"});

  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(frontier(), std::vector<std::string>{
                            "http://rebind.example/ failed Private or local network destinations are not crawled."});
  EXPECT_TRUE(two_.requests().empty());
}

TEST_F(DiscoveryHttp, AHostWhoseLookupHangsIsLookedUpOnceForAllItsEntries) {
  // dead.test's lookup never answers (its resolver is held until the test ends), within a
  // one-second request limit. The audit cites five of its pages and one page elsewhere.
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = &is_public_or_loopback_address;
  services.http_request_timeout = std::chrono::seconds(1);
  const auto release = std::make_shared<testing::Gate>();
  const auto dead_lookups = std::make_shared<std::atomic<int>>(0);
  services.resolve_host = [released = release->opened(), dead_lookups](const std::string& host, std::uint16_t) {
    if (host == "dead.test") ++*dead_lookups;
    released.wait();
    return std::vector<IpAddress>{};
  };
  open(std::move(services));
  two_.set("/", FixtureResponse::html("<p>no link back</p>"));
  const std::vector<std::string> dead = {"http://dead.test/1", "http://dead.test/2", "http://dead.test/3",
                                         "http://dead.test/4", "http://dead.test/5"};
  std::vector<std::string> seeds = dead;
  seeds.push_back(two_.url("/"));
  audit_with_seeds(seeds);

  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(d["pages_scanned"], 1);
  // One lookup, so one wait: its answer is kept for the host's further entries.
  EXPECT_EQ(dead_lookups->load(), 1);
  std::vector<std::string> expected;
  for (const auto& u : dead) expected.push_back(u + " skipped The name dead.test could not be looked up within 1 second.");
  expected.push_back(two_.url("/") + " done");
  EXPECT_EQ(frontier(), expected);
}

// Waits (up to 30 s) until no lookup left behind holds one of the process's slots.
bool process_slots_free() {
  const auto& slots = net::process_lookup_slots();
  for (int i = 0; i < 6'000 && slots->held() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return slots->held() == 0;
}

// Leaves lookups of another name behind until `release` opens, one per slot of the process,
// so that every slot is held.
void hold_every_process_slot(const std::shared_future<void>& release) {
  const auto& slots = net::process_lookup_slots();
  const HostResolver blocked = [release](const std::string&, std::uint16_t) {
    release.wait();
    return std::vector<IpAddress>{};
  };
  // A deadline already past: each lookup is left behind as soon as its thread has started.
  const net::LookupBounds bounds{[] { return ServiceConfig::Clock::now(); }, ServiceConfig::Clock::time_point(), {},
                                 nullptr, nullptr};
  while (slots->held() < slots->limit()) {
    ASSERT_EQ(net::resolve_within(blocked, "elsewhere.test", 80, bounds).end, net::BoundedLookup::End::TimedOut);
  }
}

TEST_F(DiscoveryHttp, AHostMetWhileEveryLookupSlotIsHeldIsLookedUpAgainOnceOneIsFree) {
  // Eight lookups of another name hold every lookup slot until the pause after the first
  // batch. live.test's first entry meets them: it is skipped with that text, which says
  // nothing of the host, so its later entries look the name up again and are fetched.
  ASSERT_TRUE(process_slots_free());
  const auto others = std::make_shared<testing::Gate>();
  hold_every_process_slot(others->opened());
  ASSERT_EQ(net::process_lookup_slots()->held(), net::kProcessLookupSlots);

  ServiceConfig services;
  services.discovery_address_allowed = &is_public_or_loopback_address;
  services.http_request_timeout = std::chrono::seconds(1);
  services.resolve_host = [](const std::string& host, std::uint16_t) {
    if (host == "live.test") return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 3)};
    return std::vector<IpAddress>{};
  };
  const auto slots_freed = std::make_shared<std::atomic<bool>>(false);
  services.sleep = [others, slots_freed](std::chrono::milliseconds) {
    if (slots_freed->exchange(true)) return;
    others->open();
    process_slots_free();
  };
  open(std::move(services));
  const std::string back = "<a href=\"" + site_.url("/") + "\">back</a>";
  for (const char* path : {"/1", "/2", "/3"}) three_.set(path, FixtureResponse::html(back));
  two_.set("/", FixtureResponse::html("<p>no link back</p>"));
  const std::string live = "http://live.test:" + std::to_string(three_.port());
  audit_with_seeds({live + "/1", live + "/2", live + "/3", two_.url("/")});

  const auto d = run_discovery();
  EXPECT_TRUE(slots_freed->load());
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(d["pages_scanned"], 3);
  EXPECT_EQ(d["sources_found"], 2);
  EXPECT_EQ(frontier(), (std::vector<std::string>{
                            live + "/1 skipped The name live.test could not be looked up within 1 second: 8 earlier "
                                   "lookups are still waiting for the resolver.",
                            live + "/2 done", live + "/3 done", two_.url("/") + " done"}));
  EXPECT_EQ(three_.hits("/1"), 0u);
}

TEST_F(DiscoveryHttp, LocalhostIsReachedUnderTheLoopbackRuleDirectlyAndThroughAProxy) {
  // A page on 127.0.0.1, cited as localhost:PORT, links back to the site.
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through a proxy" : "directly");
    FixtureServer local{"127.0.0.1"};
    local.set("/cites", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
    testing::ForwardProxy proxy;
    proxy.map_name("localhost", "127.0.0.1");
    ServiceConfig services = fast_services();
    services.discovery_address_allowed = &is_public_or_loopback_address;
    if (proxied) services.proxy_environment.variables["http_proxy"] = proxy.url();
    open(std::move(services));
    const std::string cited = "http://localhost:" + std::to_string(local.port()) + "/cites";
    audit_with_seeds({cited});

    const auto d = run_discovery();
    EXPECT_EQ(d["status"], "Done") << d.dump();
    EXPECT_EQ(frontier(), std::vector<std::string>{cited + " done"});
    EXPECT_EQ(testing::sql_rows(db(), "SELECT source_url FROM backlinks"), std::vector<std::string>{cited});
    EXPECT_EQ(local.hits("/cites"), 1u);
    bool asked_proxy = false;
    for (const auto& r : proxy.requests()) asked_proxy = asked_proxy || r.target == cited;
    EXPECT_EQ(asked_proxy, proxied);
  }
}

TEST_F(DiscoveryHttp, LoopbackSeedsAreSkippedByDefault) {
  open(fast_services());
  two_.set("/", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  audit_with_seeds({two_.url("/"), three_.url("/a"), "http://localhost:" + std::to_string(three_.port()) + "/"});

  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done");
  EXPECT_EQ(d["pages_scanned"], 0);
  const auto rows = frontier();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_NE(row.find(" skipped Private or local network destinations are not crawled."), std::string::npos) << row;
  }
  EXPECT_TRUE(two_.requests().empty());
  EXPECT_TRUE(three_.requests().empty());
}

// Waits (up to 30 s) until `hits` answers non-zero.
template <class Hits>
void wait_for_request(Hits hits) {
  for (int i = 0; i < 6'000 && hits() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(DiscoveryHttp, CancelledJobStaysCancelled) {
  ServiceConfig services;
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  // The pages answer only once the job is cancelled.
  testing::Gate cancelled;
  const auto held = [opened = cancelled.opened(), page = "<a href=\"" + site_.url("/") + "\">back</a><a href=\"/next\">n</a>"](
                        const testing::ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(2));
    return FixtureResponse::html(page);
  };
  two_.set_handler("/", held);
  two_.set_handler("/next", held);
  audit_with_seeds({two_.url("/")});

  const auto id = testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  // Cancel once the first batch is under way.
  wait_for_request([&] { return two_.hits("/"); });
  ASSERT_EQ(two_.hits("/"), 1u);
  EXPECT_EQ(testing::ok_raw(*h_, "cancel_backlink_discovery", fmt::format(R"({{"discoveryId":{}}})", id.get<long>())),
            "null");
  cancelled.open();
  h_->core().wait_idle();
  const auto d = testing::ok_json(*h_, "get_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  EXPECT_EQ(d["status"], "Cancelled");
  EXPECT_EQ(d["detail"], "Cancelled by user.");
  EXPECT_EQ(d["pages_scanned"], 0);
  // The page task in flight ended at its next step: nothing of it was recorded, nothing
  // after it was fetched.
  EXPECT_EQ(two_.hits("/next"), 0u);
  EXPECT_EQ(frontier(), std::vector<std::string>{two_.url("/") + " pending"});
  EXPECT_EQ(testing::sql_text(db(), "SELECT COUNT(*) FROM backlinks"), "0");
}

using Clock = std::chrono::steady_clock;

// The bounds below only catch a wait for the held answer: a cancel or a quit is seen within
// about a second (the transfer's progress check), the answer would come after a minute.
constexpr auto kHeldAnswer = std::chrono::milliseconds(60'000);
constexpr auto kStopHang = std::chrono::milliseconds(15'000);

TEST_F(DiscoveryHttp, CancelStopsARequestInFlight) {
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  // robots.txt answers only after a minute; the job is cancelled while it collects its batch.
  auto dripping = FixtureResponse::text("User-agent: *\nAllow: /\n");
  dripping.delay_head = kHeldAnswer;
  two_.set("/robots.txt", dripping);
  three_.set("/robots.txt", dripping);
  audit_with_seeds({two_.url("/"), three_.url("/")});

  const auto id = testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  wait_for_request([&] { return two_.hits("/robots.txt"); });
  ASSERT_EQ(two_.hits("/robots.txt"), 1u);
  const auto cancelled_at = Clock::now();
  testing::ok_raw(*h_, "cancel_backlink_discovery", fmt::format(R"({{"discoveryId":{}}})", id.get<long>()));
  h_->core().wait_idle();
  EXPECT_LT(Clock::now() - cancelled_at, kStopHang);
  EXPECT_EQ(three_.hits("/robots.txt"), 0u);
  EXPECT_EQ(two_.hits("/"), 0u);
}

TEST_F(DiscoveryHttp, QuittingEndsARunningDiscovery) {
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  auto dripping = FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>");
  dripping.delay_head = kHeldAnswer;
  two_.set("/", dripping);
  audit_with_seeds({two_.url("/")});
  testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  wait_for_request([&] { return two_.hits("/"); });
  ASSERT_EQ(two_.hits("/"), 1u);
  const auto quit_at = Clock::now();
  h_.reset();
  EXPECT_LT(Clock::now() - quit_at, kStopHang);
}

TEST_F(DiscoveryHttp, IntranetSiteWithoutSeedsIsReadWithTheAuditsClient) {
  // The site itself is on loopback; its root page is fetched although the address rule
  // refuses loopback, and it cites nothing.
  open(fast_services());
  site_.set("/", FixtureResponse::html("<a href=\"/about\">about</a>"));
  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(d["detail"], std::string(kNoSeedText));
  EXPECT_EQ(site_.hits("/"), 1u);
  EXPECT_EQ(site_.requests().back().header("user-agent"), "dudezodavar/0.1");
}

TEST_F(DiscoveryHttp, SeedsFromTheRootPageFollowTheAddressRule) {
  open(fast_services());
  site_.set("/", FixtureResponse::html("<a href=\"" + two_.url("/cited") + "\">cited</a>"));
  two_.set("/cited", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(frontier(), std::vector<std::string>{two_.url("/cited") +
                                                 " skipped Private or local network destinations are not crawled."});
  EXPECT_TRUE(two_.requests().empty());
}

TEST_F(DiscoveryHttp, SeedsFromTheRootPageAreFetchedWhereTheRuleAllows) {
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  site_.set("/", FixtureResponse::html("<a href=\"" + two_.url("/cited") + "\">cited</a>"));
  two_.set("/cited", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  const auto d = run_discovery();
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(frontier(), std::vector<std::string>{two_.url("/cited") + " done"});
  EXPECT_EQ(d["sources_found"], 1);
}

TEST_F(DiscoveryHttp, ASlowPageDoesNotHoldBackAFastPagesRows) {
  ServiceConfig services = fast_services();
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  // The slow page answers only once the fast one's rows have been seen.
  testing::Gate fast_seen;
  two_.set_handler("/", [opened = fast_seen.opened(), page = "<a href=\"" + site_.url("/") + "\">back</a>"](
                            const testing::ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(2));
    return FixtureResponse::html(page);
  });
  three_.set("/", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a>"));
  audit_with_seeds({two_.url("/"), three_.url("/")});
  testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  // While the slow page of the batch is still being awaited, the fast one's rows are in.
  std::string fast_row;
  for (int i = 0; i < 6'000 && fast_row != "done|1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fast_row = testing::sql_text(db(), fmt::format("SELECT f.status || '|' || (SELECT COUNT(*) FROM backlinks "
                                                   "WHERE source_url = f.url) FROM backlink_frontier f "
                                                   "WHERE f.url = '{}'", three_.url("/")));
  }
  EXPECT_EQ(fast_row, "done|1");
  EXPECT_EQ(testing::sql_text(db(), fmt::format("SELECT status FROM backlink_frontier WHERE url = '{}'", two_.url("/"))),
            "pending");
  fast_seen.open();
  h_->core().wait_idle();
}

}  // namespace
}  // namespace palvin::links
