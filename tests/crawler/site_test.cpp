// The site crawl over an in-memory site: a fake clock and sleep, a fake page fetch, fake
// robots.txt and sitemaps, and a recorded run status.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "crawler/site.hpp"
#include "html/page_parse.hpp"
#include "support/costly_markup.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

url::Url u(std::string_view s) {
  auto parsed = url::parse(s);
  EXPECT_TRUE(parsed.has_value()) << s;
  return *parsed;
}

std::string links_page(const std::vector<std::string>& hrefs) {
  std::string html = "<html><body>";
  for (const auto& h : hrefs) html += "<a href=\"" + h + "\">x</a>";
  return html + "</body></html>";
}

net::FetchedPage fetched_page(const url::Url& requested, const url::Url& final_url, std::uint16_t status,
                              std::optional<std::string> content_type, std::string body) {
  const std::uint64_t size = body.size();
  return net::FetchedPage{requested, final_url, status, std::move(content_type), std::nullopt, std::nullopt,
                          std::move(body), size, 7};
}

struct FakePage {
  std::uint16_t status = 200;
  std::optional<std::string> content_type = "text/html; charset=utf-8";
  std::string body;
  std::optional<std::string> redirect_to;  // the final URL when it differs
  std::optional<net::FetchError> error;
  bool throws = false;
};

// A site in memory, with the clock, the sleep and the run's status row of a crawl.
class FakeWorld {
 public:
  std::map<std::string, FakePage> pages;
  std::map<std::string, std::string> documents;  // robots.txt and sitemaps by URL text
  std::vector<std::string> statuses;
  std::vector<long> status_times;  // fake-clock milliseconds of each status write
  std::vector<std::chrono::milliseconds> sleeps;
  CancelToken cancel;
  // Called inside each page fetch (on the task's thread) before it answers.
  std::function<void(const std::string&)> on_fetch;

  std::vector<std::string> fetched() const {
    std::lock_guard lock(mu_);
    return fetched_;
  }
  // Fetches with their start times in milliseconds of the fake clock.
  std::vector<std::pair<std::string, long>> fetch_times() const {
    std::lock_guard lock(mu_);
    return fetch_times_;
  }
  long now_ms() const { return ticks_.load() / 1'000'000; }

  CrawlEnv env() {
    CrawlEnv env;
    env.get_document = [this](const url::Url& target, std::chrono::milliseconds, std::size_t) {
      const auto it = documents.find(std::string(target.href()));
      return it == documents.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
    };
    env.fetch_page = [this](const url::Url& target) { return fetch(target); };
    env.set_status = [this](std::string_view s) -> Status {
      statuses.emplace_back(s);
      status_times.push_back(now_ms());
      return {};
    };
    env.cancel = cancel;
    env.now = [this] { return Clock::time_point(std::chrono::nanoseconds(ticks_.load())); };
    env.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      ticks_ += std::chrono::nanoseconds(d).count();
      if (on_sleep) on_sleep();
    };
    return env;
  }
  std::function<void()> on_sleep;

 private:
  net::FetchOutcome fetch(const url::Url& target) {
    const std::string key(target.href());
    {
      std::lock_guard lock(mu_);
      fetched_.push_back(key);
      fetch_times_.emplace_back(key, now_ms());
    }
    if (on_fetch) on_fetch(key);
    const auto it = pages.find(key);
    if (it == pages.end()) {
      return fetched_page(target, target, 404, "text/html", "<p>not found</p>");
    }
    const FakePage& p = it->second;
    if (p.throws) throw std::runtime_error("boom in " + key);
    if (p.error) return net::FetchFailure{target, *p.error};
    url::Url final_url = p.redirect_to ? u(*p.redirect_to) : target;
    return fetched_page(target, final_url, p.status, p.content_type, p.body);
  }

  mutable std::mutex mu_;
  std::vector<std::string> fetched_;
  std::vector<std::pair<std::string, long>> fetch_times_;
  std::atomic<long long> ticks_{1'000'000'000};
};

SiteCrawlConfig config(std::uint32_t budget, std::uint32_t parallel, float rate = 2.0f) {
  return SiteCrawlConfig{u("https://example.com/"), "dudezodavar/0.1", parallel, budget, rate, true};
}

std::vector<std::string> requested(const CrawlOutcome& out) {
  std::vector<std::string> v;
  for (const auto& p : out.pages) v.emplace_back(p.requested_url.href());
  return v;
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back(fmt::format("{}{}", prefix, i));
  return v;
}

TEST(SiteCrawl, BudgetOfFiveWithFourParallelFetches) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 10));
  for (int i = 0; i < 10; ++i) w.pages[fmt::format("https://example.com/p{}", i)].body = links_page({});
  const auto out = crawl_site(config(5, 4), w.env());

  EXPECT_EQ(w.statuses, (std::vector<std::string>{"crawling:1:5", "crawling:5:5"}));
  ASSERT_EQ(out.pages.size(), 5u);
  EXPECT_EQ(out.pages[0].requested_url.href(), "https://example.com/");
  const auto got = requested(out);
  EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()),
            (std::set<std::string>{"https://example.com/p0", "https://example.com/p1", "https://example.com/p2",
                                   "https://example.com/p3"}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(out.pages[i].depth, 1u);
  EXPECT_TRUE(out.crawl_budget_reached);
  EXPECT_FALSE(out.cancelled);

  // Pacing at 2 pages per second: the second batch starts 0.5 s after the first, and the
  // batch of 4 is stretched to 2 s although the budget is used up (links are still queued).
  const auto times = w.fetch_times();
  ASSERT_EQ(times.size(), 5u);
  const long t0 = times[0].second;
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(times[i].second - t0, 500) << times[i].first;
  EXPECT_EQ(w.now_ms() - t0, 2500);
}

TEST(SiteCrawl, FewerPagesThanTheBudgetEndWithEmptyQueues) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a", "/b"});
  w.pages["https://example.com/a"].body = links_page({"/", "/b"});
  w.pages["https://example.com/b"].body = links_page({"/a"});
  const auto out = crawl_site(config(50, 8), w.env());
  EXPECT_EQ(requested(out).size(), 3u);
  EXPECT_FALSE(out.crawl_budget_reached);
  EXPECT_EQ(w.statuses.back(), "crawling:3:3");
  // One pause of 0.5 s (in slices) after the start page; none once nothing is queued.
  EXPECT_EQ(w.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
}

TEST(SiteCrawl, StartPageBlockedByRobots) {
  FakeWorld w;
  w.documents["https://example.com/robots.txt"] = "User-agent: *\nDisallow: /\n";
  w.pages["https://example.com/"].body = links_page({"/a"});
  const auto out = crawl_site(config(10, 4), w.env());
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(out.pages[0].fetch_error, "Disallowed by robots.txt.");
  EXPECT_FALSE(out.pages[0].status.has_value());
  EXPECT_FALSE(out.pages[0].final_url.has_value());
  EXPECT_TRUE(w.fetched().empty());
  EXPECT_TRUE(w.statuses.empty());
  EXPECT_FALSE(out.crawl_budget_reached);
}

// A robots.txt saved with a byte-order mark keeps its first group.
TEST(SiteCrawl, RobotsTxtWithAByteOrderMarkKeepsItsFirstGroup) {
  FakeWorld w;
  w.documents["https://example.com/robots.txt"] = "\xEF\xBB\xBFUser-agent: *\nDisallow: /private\n";
  w.pages["https://example.com/"].body = links_page({"/private.html", "/public.html"});
  w.pages["https://example.com/public.html"].body = links_page({});
  const auto out = crawl_site(config(10, 1), w.env());
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/private.html",
                                                      "https://example.com/public.html"}));
  EXPECT_EQ(out.pages[1].fetch_error, "Disallowed by robots.txt.");
  EXPECT_EQ(w.fetched(), (std::vector<std::string>{"https://example.com/", "https://example.com/public.html"}));
}

TEST(SiteCrawl, RobotsIgnoredWhenNotRespectedButItsSitemapsStillRead) {
  FakeWorld w;
  w.documents["https://example.com/robots.txt"] = "User-agent: *\nDisallow: /\nSitemap: /maps/s.xml\n";
  w.documents["https://example.com/maps/s.xml"] =
      "<urlset><url><loc>https://example.com/listed</loc></url></urlset>";
  w.pages["https://example.com/"].body = links_page({});
  w.pages["https://example.com/listed"].body = links_page({});
  auto cfg = config(10, 1);
  cfg.respect_robots_txt = false;
  const auto out = crawl_site(cfg, w.env());
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/listed"}));
  EXPECT_FALSE(out.pages[0].fetch_error.has_value());
  EXPECT_TRUE(out.pages[1].in_sitemap);
  EXPECT_EQ(out.pages[1].depth, 0u);
  EXPECT_TRUE(out.sitemap_found);
  EXPECT_TRUE(out.sitemap_robots_declared);
}

TEST(SiteCrawl, RobotsBlockedRecordsComeFirstInTheirBatch) {
  FakeWorld w;
  w.documents["https://example.com/robots.txt"] = "User-agent: *\nDisallow: /private\n";
  w.pages["https://example.com/"].body = links_page({"/private/1", "/a", "/private/2", "/b"});
  const auto out = crawl_site(config(10, 4), w.env());
  const auto got = requested(out);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], "https://example.com/private/1");
  EXPECT_EQ(got[2], "https://example.com/private/2");
  EXPECT_EQ(out.pages[1].fetch_error, "Disallowed by robots.txt.");
  EXPECT_EQ(got[3], "https://example.com/a");
  EXPECT_EQ(got[4], "https://example.com/b");
  // Blocked records send nothing and do not stretch the batch: 2 fetches at 2/s.
  EXPECT_EQ(w.fetched().size(), 3u);
}

TEST(SiteCrawl, StartPageRedirectingToAnotherHost) {
  FakeWorld w;
  auto& start = w.pages["https://example.com/"];
  start.redirect_to = "https://other.org/landing";
  start.status = 200;
  start.body = links_page({"https://example.com/a"});
  const auto out = crawl_site(config(10, 4), w.env());
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(out.pages[0].fetch_error, "The URL redirected outside the audited site boundary.");
  EXPECT_FALSE(out.pages[0].document.has_value());
  EXPECT_EQ(out.pages[0].status, 200);
  EXPECT_EQ(out.pages[0].final_url->href(), "https://other.org/landing");
}

TEST(SiteCrawl, RedirectWithinTheSiteKeepsTheDocument) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a"});
  w.pages["https://example.com/"].redirect_to = "https://www.example.com/home";
  const auto out = crawl_site(config(10, 4), w.env());
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_FALSE(out.pages[0].fetch_error.has_value());
  EXPECT_TRUE(out.pages[0].document.has_value());
  EXPECT_EQ(out.pages[1].requested_url.href(), "https://example.com/a");
}

TEST(SiteCrawl, NotFoundHtmlPageHasNoDocumentNoErrorAndIsNotFollowed) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/gone"});
  w.pages["https://example.com/gone"].status = 404;
  w.pages["https://example.com/gone"].body = links_page({"/behind"});
  const auto out = crawl_site(config(10, 4), w.env());
  ASSERT_EQ(out.pages.size(), 2u);
  const auto& gone = out.pages[1];
  EXPECT_EQ(gone.status, 404);
  EXPECT_FALSE(gone.document.has_value());
  EXPECT_FALSE(gone.fetch_error.has_value());
  EXPECT_EQ(w.fetched().size(), 2u);
}

TEST(SiteCrawl, WwwAndHttpVariantsAreOnePage) {
  FakeWorld w;
  w.pages["https://example.com/"].body =
      links_page({"http://www.example.com/a?x=1", "https://example.com/a?y=2", "/a#part", "/a",
                  "https://www.example.com:443/a", "/img.JPG", "/feed.xml", "https://blog.example.com/b",
                  "mailto:me@example.com", "/"});
  w.pages["https://example.com/a"].body = links_page({"http://example.com/"});
  const auto out = crawl_site(config(10, 4), w.env());
  EXPECT_EQ(w.fetched(), (std::vector<std::string>{"https://example.com/", "https://example.com/a"}));
  EXPECT_EQ(out.pages.size(), 2u);
}

TEST(SiteCrawl, NonHtmlAnswerWithoutSuffix) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/download"});
  w.pages["https://example.com/download"].content_type = "application/pdf";
  w.pages["https://example.com/download"].body = "%PDF-1.4";
  const auto out = crawl_site(config(10, 4), w.env());
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(out.pages[1].fetch_error, "Skipped non-HTML content (application/pdf)");
  EXPECT_FALSE(out.pages[1].document.has_value());
  EXPECT_EQ(out.pages[1].status, 200);
  EXPECT_EQ(out.pages[1].content_type, "application/pdf");
}

TEST(SiteCrawl, CancelledDuringABatchStopsAtOnce) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 12));
  w.on_fetch = [&](const std::string& key) {
    if (key == "https://example.com/p2") w.cancel.cancel();
  };
  const auto out = crawl_site(config(50, 4), w.env());
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.crawl_budget_reached);
  // The start page, and of the second batch at most the pages that ended before the cancel:
  // the cancelling page's own record is dropped, and no third batch starts.
  EXPECT_GE(out.pages.size(), 1u);
  EXPECT_LE(out.pages.size(), 4u);
  for (const auto& p : out.pages) EXPECT_NE(p.requested_url.href(), "https://example.com/p2");
  EXPECT_LE(w.fetched().size(), 5u);
}

TEST(SiteCrawl, CancellationEndsALongPacingWaitEarly) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a"});
  int slices = 0;
  w.on_sleep = [&] {
    if (++slices == 2) w.cancel.cancel();
  };
  const auto out = crawl_site(config(10, 1, 0.25f), w.env());  // a 4 s floor per page
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(w.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
  EXPECT_EQ(w.fetched().size(), 1u);
}

TEST(SiteCrawl, PageTaskThatThrowsLeavesNoRecord) {
  std::vector<std::string> lines;
  log::Config cfg;
  cfg.filter = *log::Filter::parse("palvin_audit=warn");
  cfg.color = false;
  cfg.sink = [&](std::string_view line) { lines.emplace_back(line); };
  log::replace_for_tests(cfg);

  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/bad", "/good"});
  w.pages["https://example.com/bad"].throws = true;
  w.pages["https://example.com/good"].body = links_page({"/next"});
  const auto out = crawl_site(config(10, 4), w.env());
  log::replace_for_tests(log::Config{});
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/good",
                                                      "https://example.com/next"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("site crawl task failed: boom in https://example.com/bad"), std::string::npos) << lines[0];
}

TEST(SiteCrawl, OnlyTaskThrowingGivesNoRecordAtAll) {
  FakeWorld w;
  w.pages["https://example.com/"].throws = true;
  const auto out = crawl_site(config(10, 4), w.env());
  EXPECT_TRUE(out.pages.empty());
  EXPECT_FALSE(out.crawl_budget_reached);
}

TEST(SiteCrawl, SitemapSeedsServedAfterLinksAndStartPageMarkedListed) {
  FakeWorld w;
  std::string xml = "<urlset>";
  for (const char* p : {"/", "/a1", "/a2", "/a3", "/a4", "/a5", "/zz"}) {
    xml += fmt::format("<url><loc>https://example.com{}</loc></url>", p);
  }
  w.documents["https://example.com/sitemap.xml"] = xml + "</urlset>";
  w.pages["https://example.com/"].body = links_page({"/zz", "/plain"});
  // Budget 3: the first 6 sorted texts are examined ("/" is already seen, "/zz" is not a
  // seed); links are fetched before seeds.
  const auto out = crawl_site(config(3, 1), w.env());
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/zz",
                                                      "https://example.com/plain"}));
  EXPECT_TRUE(out.pages[0].in_sitemap);  // the start page is listed
  EXPECT_TRUE(out.pages[1].in_sitemap);  // a link to a listed page
  EXPECT_EQ(out.pages[1].depth, 1u);
  EXPECT_FALSE(out.pages[2].in_sitemap);
  EXPECT_TRUE(out.crawl_budget_reached);  // the seeds are still queued
  EXPECT_EQ(out.sitemap_urls.size(), 7u);
  EXPECT_TRUE(out.sitemap_found);
}

TEST(SiteCrawl, SeedsJoinABatchWhenLinksRunOutAndAreSortedAndBounded) {
  FakeWorld w;
  std::string xml = "<urlset>";
  for (int i = 39; i >= 10; --i) xml += fmt::format("<loc>https://example.com/s{}</loc>", i);
  w.documents["https://example.com/sitemap.xml"] = xml + "</urlset>";
  w.pages["https://example.com/"].status = 500;
  w.pages["https://example.com/"].body = links_page({"/never"});
  // Budget 3: s10..s15 are examined; the first batch takes the start page and two seeds.
  const auto out = crawl_site(config(3, 4, 20.0f), w.env());
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"crawling:3:3"}));
  const auto got = requested(out);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            (std::set<std::string>{"https://example.com/", "https://example.com/s10", "https://example.com/s11"}));
  EXPECT_TRUE(out.crawl_budget_reached);
}

TEST(SiteCrawl, SitemapSeedsLimitedToTwiceTheBudget) {
  FakeWorld w;
  std::string xml = "<urlset>";
  for (int i = 10; i < 40; ++i) xml += fmt::format("<loc>https://example.com/s{}</loc>", i);
  w.documents["https://example.com/sitemap.xml"] = xml + "</urlset>";
  w.documents["https://example.com/robots.txt"] = "User-agent: *\nDisallow: /\nAllow: /s\n";
  // Budget 2 with every page fetched: the start page is blocked, 4 seeds are examined
  // (s10..s13) and the crawl takes two of them; the other two stay queued.
  const auto out = crawl_site(config(3, 1, 20.0f), w.env());
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/s10",
                                                      "https://example.com/s11"}));
  EXPECT_EQ(out.pages[0].fetch_error, "Disallowed by robots.txt.");
  EXPECT_TRUE(out.crawl_budget_reached);
}

TEST(SiteCrawl, PageTasksRunOnOnePoolOfTheCrawlsParallelism) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 30));
  std::mutex mu;
  std::set<std::thread::id> threads;
  w.on_fetch = [&](const std::string&) {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  };
  const auto out = crawl_site(config(31, 3, 20.0f), w.env());
  EXPECT_EQ(out.pages.size(), 31u);
  // 11 batches of up to 3 fetches: never more threads than fetches in parallel, and none of
  // them the crawl's own thread.
  EXPECT_LE(threads.size(), 3u);
  EXPECT_GE(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(SiteCrawl, ProgressIsWrittenAtMostEvery250msAndAtTheEnd) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 19));
  // One fetch per batch at 20 pages per second: a batch end every 50 ms.
  const auto out = crawl_site(config(20, 1, 20.0f), w.env());
  ASSERT_EQ(out.pages.size(), 20u);
  ASSERT_FALSE(w.statuses.empty());
  EXPECT_EQ(w.statuses.front(), "crawling:1:20");
  EXPECT_EQ(w.statuses.back(), "crawling:20:20");
  // Batch ends at 0, 50, ... 950 ms: writes at 0, 250, 500 and 750 ms, then the final state.
  EXPECT_EQ(w.status_times.size(), 5u);
  for (std::size_t i = 1; i + 1 < w.status_times.size(); ++i) {
    EXPECT_GE(w.status_times[i] - w.status_times[i - 1], 250) << w.statuses[i];
  }
  for (std::size_t i = 1; i < w.statuses.size(); ++i) EXPECT_NE(w.statuses[i], w.statuses[i - 1]);
}

TEST(SiteCrawl, ProgressHeldBackIsWrittenWhenTheCrawlEnds) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a"});
  w.pages["https://example.com/a"].body = links_page({});
  // Two batch ends 50 ms apart: the second text waits and is written at the end.
  const auto out = crawl_site(config(10, 1, 20.0f), w.env());
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"crawling:1:2", "crawling:2:2"}));
}

TEST(SiteCrawl, SitemapUrlsOverTheLinkLimitAreNotQueued) {
  FakeWorld w;
  const std::string long_url = "https://example.com/" + std::string(2'048 - 20 + 1, 'l');
  const std::string exact_url = "https://example.com/" + std::string(2'048 - 20, 'e');
  w.documents["https://example.com/sitemap.xml"] =
      "<urlset><loc>" + long_url + "</loc><loc>" + exact_url + "</loc></urlset>";
  w.pages["https://example.com/"].body = links_page({});
  const auto out = crawl_site(config(10, 2), w.env());
  const auto got = requested(out);  // one batch: completion order
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"https://example.com/", exact_url}));
}

// The order the batch's fetches finish in changes nothing: the records, their depths and
// which pages fit the budget follow the batch's entry order. The graph: the start page
// links /a, /b and /c; /a links /d; /c (the last page of depth 1) links /x, and /d (depth
// 2, in the same batch as /c) links /y and /x. /x is two clicks away, /y three; with one
// place left after that batch, it goes to /x.
TEST(SiteCrawl, BatchIsTakenInEntryOrderWhateverOrderItsFetchesFinish) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a", "/b", "/c"});
  w.pages["https://example.com/a"].body = links_page({"/d"});
  w.pages["https://example.com/c"].body = links_page({"/x"});
  w.pages["https://example.com/d"].body = links_page({"/y", "/x"});
  w.pages["https://example.com/x"].body = links_page({"/y"});
  w.pages["https://example.com/y"].body = links_page({});
  using Order = std::function<std::vector<std::size_t>(std::size_t)>;
  const std::vector<std::pair<const char*, Order>> orders = {
      {"entry order",
       [](std::size_t n) {
         std::vector<std::size_t> v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = i;
         return v;
       }},
      {"reverse order",
       [](std::size_t n) {
         std::vector<std::size_t> v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = n - 1 - i;
         return v;
       }},
      {"odd entries first",
       [](std::size_t n) {
         std::vector<std::size_t> v;
         for (std::size_t i = 1; i < n; i += 2) v.push_back(i);
         for (std::size_t i = 0; i < n; i += 2) v.push_back(i);
         return v;
       }},
  };
  const std::vector<std::pair<std::string, std::uint32_t>> all = {
      {"https://example.com/", 0},  {"https://example.com/a", 1}, {"https://example.com/b", 1},
      {"https://example.com/c", 1}, {"https://example.com/d", 2}, {"https://example.com/x", 2},
      {"https://example.com/y", 3}};
  for (const auto& [why, order] : orders) {
    for (const std::uint32_t budget : {7u, 6u}) {
      auto env = w.env();
      // The batch's tasks end one after the other in the given order.
      env.run_tasks = [order = order](std::size_t count, const std::function<void(std::size_t)>& task) {
        for (std::size_t i : order(count)) task(i);
      };
      // Two fetches at a time: batches [/], [/a /b], [/c /d], then /x and /y.
      const auto out = crawl_site(config(budget, 2), env);
      std::vector<std::pair<std::string, std::uint32_t>> got;
      for (const auto& p : out.pages) got.emplace_back(p.requested_url.href(), p.depth);
      const std::vector<std::pair<std::string, std::uint32_t>> want(all.begin(), all.begin() + budget);
      EXPECT_EQ(got, want) << why << ", budget " << budget;
    }
  }
}

// Page fetches wait here until `parties` of them are in flight together (or time out).
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}
  bool arrive() {
    std::unique_lock lock(mu_);
    const int generation = generation_;
    ++in_flight_;
    most_ = std::max(most_, in_flight_);
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
    }
    const bool met = cv_.wait_for(lock, 10s, [&] { return generation_ != generation; });
    --in_flight_;
    return met;
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int parties_;
  int arrived_ = 0;
  int generation_ = 0;
  int in_flight_ = 0;
  int most_ = 0;
};

TEST(SiteCrawl, EachBatchFetchesInParallelUpToTheConfiguredCount) {
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 20));
  Rendezvous three(3);
  std::atomic<int> missed{0};
  w.on_fetch = [&](const std::string& key) {
    if (key != "https://example.com/" && !three.arrive()) ++missed;
  };
  // 19 pages: the start page alone, then 6 batches of exactly 3.
  const auto out = crawl_site(config(19, 3), w.env());
  EXPECT_EQ(out.pages.size(), 19u);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(three.most(), 3);
}

TEST(SiteCrawl, RecordHookSeesEveryRecordAfterItsLinksWereQueued) {
  FakeWorld w;
  w.documents["https://example.com/robots.txt"] = "User-agent: *\nDisallow: /blocked\n";
  w.pages["https://example.com/"].body = links_page({"/a", "/blocked"});
  w.pages["https://example.com/a"].body = links_page({"/b"});
  auto env = w.env();
  std::vector<std::string> seen;
  env.on_record = [&](CrawledPage& page) {
    seen.emplace_back(page.requested_url.href());
    page.document.reset();  // the caller keeps what it needs; the links are queued already
  };
  const auto out = crawl_site(config(10, 1), env);
  EXPECT_EQ(requested(out), seen);
  EXPECT_EQ(requested(out), (std::vector<std::string>{"https://example.com/", "https://example.com/a",
                                                      "https://example.com/blocked", "https://example.com/b"}));
  for (const auto& p : out.pages) EXPECT_FALSE(p.document.has_value());
}

TEST(SiteCrawl, ConfigurationBounds) {
  // Budget 0 counts as 1, concurrency 0 as 1; a rate above 20 is 20 (a batch of 1 lasts 50 ms).
  FakeWorld w;
  w.pages["https://example.com/"].body = links_page({"/a"});
  const auto out = crawl_site(config(0, 0, 1000.0f), w.env());
  EXPECT_EQ(out.pages.size(), 1u);
  EXPECT_TRUE(out.crawl_budget_reached);
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"crawling:1:1"}));
  EXPECT_EQ(w.sleeps, (std::vector<std::chrono::milliseconds>{50ms}));
}

TEST(FetchSitePage, FailureTexts) {
  struct Case {
    net::FetchError error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{net::FetchError::Kind::Timeout, "", 0}, "Request timed out after 30 seconds."},
      {{net::FetchError::Kind::Tls, "bad certificate", 0}, "TLS error: bad certificate"},
      {{net::FetchError::Kind::Status, "", 503}, "HTTP request failed with status 503."},
      {{net::FetchError::Kind::Network, "connection refused", 0}, "Network error: connection refused"},
  };
  const FrontierEntry entry{u("https://example.com/x"), 3, true};
  for (const auto& c : cases) {
    const PageFetch fetch = [&](const url::Url& target) -> net::FetchOutcome {
      return net::FetchFailure{target, c.error};
    };
    const auto page = fetch_site_page(fetch, entry);
    EXPECT_EQ(page.fetch_error, c.text);
    EXPECT_EQ(page.requested_url.href(), "https://example.com/x");
    EXPECT_EQ(page.depth, 3u);
    EXPECT_TRUE(page.in_sitemap);
    EXPECT_FALSE(page.status || page.final_url || page.response_ms || page.html_bytes || page.document);
  }
}

TEST(FetchSitePage, HostileMarkupIsAFailedPageWithoutParsing) {
  std::string deep = "<a href=\"/y\">y</a>";
  for (int i = 0; i < 4'097; ++i) deep += "<div>";
  std::string wide = "<a href=\"/y\"";
  for (int i = 0; i < 4'097; ++i) wide += " data-" + std::to_string(i) + "=1";
  std::string exact = "<a href=\"/y\">y</a>";
  for (int i = 0; i < 4'096; ++i) exact += "<div>";  // exactly at the limit: parsed
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {deep, "The page's markup is too deeply nested to analyse."},
      {wide + ">y</a>", "The page's markup has too many attributes to analyse."},
      {exact, std::nullopt},
  };
  const FrontierEntry entry{u("https://example.com/x"), 1, false};
  for (const auto& c : cases) {
    const PageFetch fetch = [&](const url::Url& target) -> net::FetchOutcome {
      return fetched_page(target, target, 200, "text/html", c.body);
    };
    const auto page = fetch_site_page(fetch, entry);
    EXPECT_EQ(page.fetch_error, c.error);
    EXPECT_EQ(page.document.has_value(), !c.error.has_value());
    EXPECT_EQ(page.status, 200);  // the fetch facts stay
  }
}

TEST(FetchSitePage, AParseGivenUpIsAFailedPageOrOnCancelNoDocument) {
  // Markup that the shape check lets through: its parse ends at the CPU limit, or at a cancel
  // made right before it.
  const std::string costly = testing::costly_markup();
  const FrontierEntry entry{u("https://example.com/x"), 1, false};
  const PageFetch fetch = [&](const url::Url& target) -> net::FetchOutcome {
    return fetched_page(target, target, 200, "text/html", costly);
  };
  const html::ParseCpuLimit tight = [](std::size_t, std::uint64_t) { return std::chrono::nanoseconds(std::chrono::milliseconds(1)); };
  const std::function<void(std::string_view)> no_hook;
  auto page = fetch_site_page(fetch, entry, nullptr, &no_hook, &tight);
  EXPECT_EQ(page.fetch_error, std::string(html::kMarkupTooCostly));
  EXPECT_FALSE(page.document.has_value());
  EXPECT_EQ(page.status, 200);  // the fetch facts stay

  const CancelToken cancel;
  const std::function<void(std::string_view)> cancel_first = [&](std::string_view) { cancel.cancel(); };
  page = fetch_site_page(fetch, entry, &cancel, &cancel_first);
  EXPECT_EQ(page.fetch_error, std::nullopt);
  EXPECT_FALSE(page.document.has_value());
  EXPECT_EQ(page.status, 200);
}

TEST(FetchSitePage, WhatCountsAsHtml) {
  struct Case {
    std::optional<std::string> type;
    bool html;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},           {"TEXT/HTML", true},          {"application/xhtml+xml; charset=utf-8", true},
      {"application/json", false},    {"", false},                  {"text/plain", false},
  };
  const FrontierEntry entry{u("https://example.com/x"), 0, false};
  for (const auto& c : cases) {
    const PageFetch fetch = [&](const url::Url& target) -> net::FetchOutcome {
      auto page = fetched_page(target, target, 200, c.type, "<a href=\"/y\">y</a>");
      page.response_ms = 5;
      return page;
    };
    const auto page = fetch_site_page(fetch, entry);
    EXPECT_EQ(page.document.has_value(), c.html) << c.type.value_or("(none)");
    if (c.html) {
      EXPECT_FALSE(page.fetch_error.has_value());
      ASSERT_EQ(page.document->internal_links.size(), 1u);
    } else {
      EXPECT_EQ(page.fetch_error, "Skipped non-HTML content (" + *c.type + ")");
    }
    EXPECT_EQ(page.html_bytes, 18u);
    EXPECT_EQ(page.response_ms, 5u);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.final_url->href(), "https://example.com/x");
  }
}

// Crawls in flight share the page fetches beyond each one's first: a batch runs the crawl's
// own task and what the shared budget has left, up to the crawl's concurrency, and every
// borrowed fetch is back when the crawl ends.
TEST(SiteCrawl, SharedFetchesBoundEachBatch) {
  struct Case {
    const char* why;
    std::uint64_t shared;       // the budget the crawls share
    std::uint64_t held_by_other;  // what another crawl holds meanwhile
    std::uint32_t concurrency;
    std::size_t batch;          // the size of the batch after the start page
  };
  const std::vector<Case> cases = {
      {"exactly the three extra fetches of a crawl of four", 3, 0, 4, 4},
      {"one short: a batch of three", 2, 0, 4, 3},
      {"another crawl holds two of them", 3, 2, 4, 2},
      {"nothing left: the crawl's own fetch only", 3, 3, 4, 1},
      {"more than the crawl's concurrency: its concurrency", 7, 0, 2, 2},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    w.pages["https://example.com/"].body = links_page(numbered("/p", 0, 10));
    SharedBudget shared(c.shared);
    SharedBudget::Share other(shared);
    ASSERT_TRUE(other.take(c.held_by_other)) << c.why;
    auto env = w.env();
    env.shared_fetches = &shared;
    std::vector<std::size_t> batches;
    std::vector<std::uint64_t> held;
    env.run_tasks = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
      batches.push_back(count);
      held.push_back(shared.held());
      for (std::size_t i = 0; i < count; ++i) task(i);
    };
    crawl_site(config(1 + c.batch, c.concurrency), env);
    ASSERT_EQ(batches.size(), 2u) << c.why;
    EXPECT_EQ(held[0], c.held_by_other) << c.why;  // the start page alone borrows nothing
    EXPECT_EQ(batches[1], c.batch) << c.why;
    EXPECT_EQ(held[1], c.held_by_other + c.batch - 1) << c.why;
    EXPECT_EQ(shared.held(), c.held_by_other) << c.why;
  }
}

}  // namespace
}  // namespace palvin::crawler
