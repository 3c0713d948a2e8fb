// Discovery over real connections to fixture hosts on loopback: the destination policy
// checked at connect time (redirect hops and re-resolved names included), the default
// policy refusing loopback seeds, and cancellation of a running job.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "links/destination.hpp"
#include "links/discovery_crawl.hpp"
#include "links_db.hpp"
#include "support/fixture_server.hpp"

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

TEST_F(DiscoveryHttp, CancelledJobStaysCancelled) {
  ServiceConfig services;
  services.discovery_address_allowed = &is_public_or_loopback_address;
  open(std::move(services));
  auto slow = FixtureResponse::html("<a href=\"" + site_.url("/") + "\">back</a><a href=\"/next\">n</a>");
  slow.delay_head = std::chrono::milliseconds(300);
  two_.set("/", slow);
  two_.set("/next", slow);
  audit_with_seeds({two_.url("/")});

  const auto id = testing::ok_json(*h_, "start_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  // Cancel once the first batch is under way.
  for (int i = 0; i < 200 && two_.hits("/") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(testing::ok_raw(*h_, "cancel_backlink_discovery", fmt::format(R"({{"discoveryId":{}}})", id.get<long>())),
            "null");
  h_->core().wait_idle();
  const auto d = testing::ok_json(*h_, "get_backlink_discovery", fmt::format(R"({{"targetId":{}}})", target_));
  EXPECT_EQ(d["status"], "Cancelled");
  EXPECT_EQ(d["detail"], "Cancelled by user.");
  EXPECT_EQ(d["pages_scanned"], 0);
  // The batch that was running finished and was recorded; nothing after it was fetched.
  EXPECT_EQ(two_.hits("/next"), 0u);
  EXPECT_EQ(frontier(), (std::vector<std::string>{two_.url("/") + " done", two_.url("/next") + " pending"}));
  EXPECT_EQ(testing::sql_text(db(), "SELECT origin FROM backlinks"), "discovered");
}

}  // namespace
}  // namespace palvin::links
