// The site crawl end to end on loopback: the real HTTP client against fixture servers,
// progress and cancellation through a run row of a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "audit/seed.hpp"
#include "audit/runs/crawl_run.hpp"
#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using palvin::testing::SeedDb;

FixtureResponse response(int status, std::string body, std::optional<std::string> type = "text/html") {
  FixtureResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

std::string links_page(const std::vector<std::string>& hrefs) {
  std::string html = "<html><head><title>t</title></head><body>";
  for (const auto& h : hrefs) html += "<a href=\"" + h + "\">link</a>";
  return html + "</body></html>";
}

class CrawlOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run row starts as "crawling:0:10" with a site-crawl mode of 10 pages; crawl_site writes
    // its progress to this row through run_id_, which RobotsSitemapsPagesAndProgress reads back as
    // "crawling:7:7".
    run_id_ = db_.run(db_.target(site_.url("/")), "crawling:0:10", R"({"SiteCrawl":{"max_pages":10}})");
    // A clock that only the pacing sleep moves: every batch waits its full floor.
    services_.now = [this] { return ServiceConfig::Clock::time_point(std::chrono::milliseconds(clock_ms_.load())); };
    // The sleep records the total wait and advances the clock by exactly that amount, so the clock
    // moves only while pacing waits and slept_ measures the pacing alone.
    services_.sleep = [this](std::chrono::milliseconds d) {
      slept_ += d;
      clock_ms_ += d.count();
    };
  }

  // Each call builds a new real client with the crawl's user agent, then crawls the site's root
  // with 4 parallel fetches, the given budget and 20 pages per second.
  CrawlOutcome crawl(std::uint32_t budget, CancelToken cancel = {}) {
    auto client = net::build_http_client("dudezodavar/0.1", services_);
    EXPECT_TRUE(client.ok());
    SiteCrawlConfig config{*url::parse(site_.url("/")), "dudezodavar/0.1", 4, budget, 20.0f, true};
    return audit::crawl_site(config, *client, db_.state(), run_id_, services_, std::move(cancel));
  }

  // Keyed by the requested pathname, so the map iterates in lexical order and drops the query.
  // That order is what the expected path list is written in; the pointers stay valid only while
  // `out` lives.
  std::map<std::string, const CrawledPage*> by_path(const CrawlOutcome& out) {
    std::map<std::string, const CrawledPage*> m;
    for (const auto& p : out.pages) m[std::string(p.requested_url.pathname())] = &p;
    return m;
  }

  FixtureServer site_;
  // A second fixture server on another loopback address serves as a host outside the audited site,
  // for off-site links and redirects.
  FixtureServer other_{"127.0.0.2"};
  SeedDb db_;
  std::int64_t run_id_ = 0;
  ServiceConfig services_;
  // Starts well above zero, so fake time points are never at the clock's epoch.
  std::atomic<long long> clock_ms_{1'000'000};
  std::chrono::milliseconds slept_{0};
};

TEST_F(CrawlOverHttp, RobotsSitemapsPagesAndProgress) {
  site_.set("/robots.txt", FixtureResponse::text("User-agent: *\nDisallow: /private\nSitemap: /maps/pages.xml\n"));
  site_.set("/maps/pages.xml",
            FixtureResponse::text("<urlset><url><loc>" + site_.url("/listed") + "</loc></url><url><loc>" +
                                      site_.url("/private/x") + "</loc></url></urlset>",
                                  "application/xml"));
  site_.set("/", FixtureResponse::html(links_page({"/a", "/private/y", "/doc", "/moved", other_.url("/elsewhere")})));
  site_.set("/a", FixtureResponse::html(links_page({"/", "/a?again=1"})));
  site_.set("/listed", FixtureResponse::html(links_page({})));
  site_.set("/doc", response(200, "%PDF-1.4", "application/pdf"));
  site_.set("/moved", FixtureResponse::redirect(other_.url("/landing")));
  other_.set("/landing", FixtureResponse::html(links_page({site_.url("/never")})));

  // Seven pages are recorded: the start page, its same-site links, and the sitemap's /listed and
  // /private/x. /elsewhere and /landing are on the other host, so they are not recorded.
  const auto out = crawl(10);
  const auto pages = by_path(out);
  std::vector<std::string> paths;
  for (const auto& [path, page] : pages) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/a", "/doc", "/listed", "/moved", "/private/x", "/private/y"}));

  EXPECT_EQ(pages.at("/private/y")->fetch_error, "Disallowed by robots.txt.");
  EXPECT_EQ(pages.at("/private/x")->fetch_error, "Disallowed by robots.txt.");
  EXPECT_TRUE(pages.at("/private/x")->in_sitemap);
  EXPECT_TRUE(pages.at("/listed")->in_sitemap);
  EXPECT_EQ(pages.at("/doc")->fetch_error, "Skipped non-HTML content (application/pdf)");
  EXPECT_EQ(pages.at("/moved")->fetch_error, "The URL redirected outside the audited site boundary.");
  EXPECT_EQ(pages.at("/moved")->final_url->href(), other_.url("/landing"));
  EXPECT_EQ(pages.at("/a")->status, 200);
  EXPECT_EQ(pages.at("/a")->depth, 1u);
  ASSERT_TRUE(pages.at("/a")->document.has_value());

  EXPECT_TRUE(out.sitemap_found);
  EXPECT_TRUE(out.sitemap_robots_declared);
  EXPECT_FALSE(out.crawl_budget_reached);
  // The final progress is 7 of 7, so the total counts the recorded pages rather than the budget of
  // 10.
  EXPECT_EQ(db_.text("SELECT status FROM runs WHERE id = " + std::to_string(run_id_)), "crawling:7:7");

  // Nothing blocked was requested; every request carried the crawl's user agent.
  EXPECT_EQ(site_.hits("/private/x") + site_.hits("/private/y") + site_.hits("/never"), 0u);
  // The default /sitemap.xml is still requested once, although robots.txt declares another
  // sitemap.
  EXPECT_EQ(site_.hits("/sitemap.xml"), 1u);
  for (const auto& r : site_.requests()) EXPECT_EQ(r.header("User-Agent"), "dudezodavar/0.1") << r.path;
  // 20 pages per second: the first batch (the start page and the seed /listed) lasts 0.1 s;
  // nothing is queued after the second.
  EXPECT_EQ(slept_, std::chrono::milliseconds(100));
}

// The run is cancelled before the crawl starts. robots.txt is still fetched, but no page is
// fetched. No progress is written, so the row keeps its "cancelled" status.
TEST_F(CrawlOverHttp, CancelledRunCrawlsNoPageAndKeepsItsStatus) {
  site_.set("/", FixtureResponse::html(links_page({"/a"})));
  db_.exec("UPDATE runs SET status = 'cancelled' WHERE id = " + std::to_string(run_id_));
  CancelToken cancel;
  cancel.cancel();
  const auto out = crawl(10, cancel);
  EXPECT_TRUE(out.cancelled);
  EXPECT_TRUE(out.pages.empty());
  EXPECT_EQ(site_.hits("/"), 0u);
  EXPECT_EQ(site_.hits("/robots.txt"), 1u);
  EXPECT_EQ(db_.text("SELECT status FROM runs WHERE id = " + std::to_string(run_id_)), "cancelled");
}

TEST_F(CrawlOverHttp, UnusableRobotsAndSitemapsCountAsAbsent) {
  // One byte over the 1,048,576 that HttpDocumentGet accepts, so robots.txt counts as absent and
  // declares no sitemap.
  site_.set("/robots.txt", FixtureResponse::text(std::string(1'048'577, '#')));
  // A 500 answer is not a sitemap even with a urlset body; it is still requested exactly once.
  site_.set("/sitemap.xml", response(500, "<urlset><loc>/x</loc></urlset>", "application/xml"));
  site_.set("/", FixtureResponse::html(links_page({})));
  const auto out = crawl(10);
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_FALSE(out.sitemap_found);
  EXPECT_FALSE(out.sitemap_robots_declared);
  EXPECT_EQ(site_.hits("/sitemap.xml"), 1u);
}

// With a limit of 1,048,576 bytes, a body of exactly that size passes. One byte more fails,
// whether it is sized by its length header or chunked. A 201 is a success, the redirect is
// followed to "ok", and a missing path gives no value.
TEST(HttpDocumentGet, SizeLimitAndStatus) {
  FixtureServer site;
  site.set("/exact", FixtureResponse::text(std::string(1'048'576, 'a')));
  site.set("/over", FixtureResponse::text(std::string(1'048'577, 'a')));
  auto chunked = response(200, std::string(1'048'577, 'a'));
  chunked.chunked = true;
  site.set("/over-chunked", chunked);
  site.set("/created", response(201, "ok", "text/plain"));
  site.set("/redirect", FixtureResponse::redirect("/created"));
  ServiceConfig services;
  auto client = net::build_http_client("dudezodavar/0.1", services);
  ASSERT_TRUE(client.ok());
  const auto get = http_document_get(*client);
  const auto fetch = [&](const char* path) { return get(*url::parse(site.url(path)), std::chrono::seconds(8), 1'048'576); };
  EXPECT_EQ(fetch("/exact").value_or("").size(), 1'048'576u);
  EXPECT_FALSE(fetch("/over").has_value());
  EXPECT_FALSE(fetch("/over-chunked").has_value());
  EXPECT_EQ(fetch("/created"), "ok");
  EXPECT_EQ(fetch("/redirect"), "ok");
  EXPECT_FALSE(fetch("/missing").has_value());
}

// The bounds below only catch a wait for the held answer: a cancel or a quit is seen within
// about a second (the transfer's progress check), the answer would come after a minute.
constexpr auto kHeldAnswer = std::chrono::milliseconds(60'000);
// Well under the 60 s held answer and well over the roughly one-second progress check, so only a
// wait for the held answer exceeds it.
constexpr auto kStopHang = std::chrono::milliseconds(15'000);

// The start page's head is held for 60 s. The canceller polls for up to 6,000 × 5 ms = 30 s until
// that request arrives, then cancels. The client's abort check reads the token, so the in-flight
// transfer ends. /a is never requested, because the page that links it never arrives.
TEST_F(CrawlOverHttp, CancelEndsAPageFetchInFlight) {
  auto dripping = FixtureResponse::html(links_page({"/a"}));
  dripping.delay_head = kHeldAnswer;
  site_.set("/", dripping);
  CancelToken cancel;
  std::thread canceller([&] {
    for (int i = 0; i < 6'000 && site_.hits("/") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel.cancel();
  });
  // The third argument is polled during transfers; it ties this client to the same token that
  // crawl_site receives.
  auto client = net::build_http_client("dudezodavar/0.1", services_, [cancel] { return cancel.cancelled(); });
  ASSERT_TRUE(client.ok());
  SiteCrawlConfig config{*url::parse(site_.url("/")), "dudezodavar/0.1", 4, 10, 20.0f, true};
  const auto start = std::chrono::steady_clock::now();
  const auto out = audit::crawl_site(config, *client, db_.state(), run_id_, services_, cancel);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStopHang);
  EXPECT_TRUE(out.cancelled);
  EXPECT_TRUE(out.pages.empty());
  EXPECT_EQ(site_.hits("/a"), 0u);
}

TEST(QuitDuringAudit, EndsARunningAudit) {
  // The same check runs for a site crawl of 5 pages and for a single-URL audit.
  for (const char* mode : {R"({"SiteCrawl":{"max_pages":5}})", R"("SingleUrl")"}) {
    FixtureServer site("127.0.0.1");
    auto dripping = FixtureResponse::html(links_page({"/a"}));
    dripping.delay_head = kHeldAnswer;
    site.set("/", dripping);
    auto h = std::make_unique<testing::CoreHarness>();
    const auto started = h->call("start_audit", R"({"url":")" + site.url("/") + R"(","mode":)" + mode + "}");
    ASSERT_TRUE(started.ok) << started.json;
    // Waits up to 30 s until the held request has reached the server, so the quit happens while a
    // fetch is in flight.
    for (int i = 0; i < 6'000 && site.hits("/") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(site.hits("/"), 1u) << mode;
    const auto quit_at = std::chrono::steady_clock::now();
    // Destroying the harness is the quit. It must end the running audit and return within
    // kStopHang, rather than waiting out the held answer.
    h.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, kStopHang) << mode;
  }
}

}  // namespace
}  // namespace palvin::crawler
