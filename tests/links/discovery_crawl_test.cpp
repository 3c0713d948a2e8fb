// The discovery crawl over an in-memory web: seeds, batches and per-host rules, the host
// cap, robots.txt, hosts whose name gave no answer (looked up once), depth, the queue bound,
// the budget, the order links are queued in, failures, the markup guard, the backlink upsert
// and cancellation.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "support/costly_markup.hpp"
#include "links/discovery_crawl.hpp"
#include "links/discovery_jobs.hpp"
#include "links_db.hpp"

namespace palvin::links {
namespace {

// Root URL of the audited site. It is the target's URL, the key of the root page in web_, and the
// href of the backlink anchor that html_with writes.
constexpr const char* kRoot = "https://site.example/";

// One page of the in-memory web: the status and body that the fake fetch hands back for a URL.
struct FakePage {
  // Narrowed to uint16 when served. 404 and 500 are used below to test failed pages and a root
  // page that still gives seeds.
  int status = 200;
  std::string body;
};

// Links as HTML anchors; `back` adds a link to the audited site with that rel ("" for none).
std::string html_with(const std::vector<std::string>& links, const char* back = nullptr) {
  std::string html = "<html><body>";
  // With back null the page has no backlink at all. With a value, the backlink anchor comes before
  // every other anchor.
  if (back != nullptr) {
    html += *back ? fmt::format(R"(<a href="{}" rel="{}">Our site</a>)", kRoot, back)
                  : fmt::format(R"(<a href="{}">Our site</a>)", kRoot);
  }
  // Links are written as given, so relative ones like "/contact" are left for the crawl to resolve
  // against the page's URL.
  for (const auto& l : links) html += fmt::format(R"(<a href="{}">x</a>)", l);
  return html + "</body></html>";
}

// Replaces every network and timing hook of DiscoveryConfig with in-memory fakes that record each
// call. Tests can then check both the rows the crawl writes and the exact order of fetches,
// robots.txt reads, destination tests, pauses and batch sizes.
class Crawl : public ::testing::Test {
 protected:
  // The hooks capture this, so a test can fill web_, robots_ and the other members after SetUp, as
  // long as it does so before crawl() or discover().
  void SetUp() override {
    target_ = testing::insert_target(db(), kRoot);
    // Each URL is recorded before anything else, so fetched_ also lists pages that throw or are
    // refused. throws_ is checked before web_, so a URL in throws_ throws even if web_ holds a
    // page for it.
    config_.net.fetch_page = [this](const url::Url& u) -> net::FetchOutcome {
      const std::string key(u.href());
      fetched_.push_back(key);
      if (on_fetch_) on_fetch_(key);
      if (throws_.count(key)) throw std::runtime_error("boom");
      auto it = web_.find(key);
      // Any URL missing from web_ fails with the network text "refused", which the frontier rows
      // show as "Network error: refused".
      if (it == web_.end()) return net::FetchFailure{u, net::FetchError::network("refused"), false};
      // The final URL equals the requested one, so this fake never redirects.
      net::FetchedPage page{.requested_url = u, .final_url = u};
      page.status = static_cast<std::uint16_t>(it->second.status);
      page.body = it->second.body;
      return page;
    };
    // The root page comes from the same fake. With no kRoot entry in web_, the whole crawl fails
    // (see RootPageFailureEndsTheCrawl).
    config_.net.fetch_root = config_.net.fetch_page;
    config_.net.get_document = [this](const url::Url& u, std::chrono::milliseconds timeout,
                                      std::size_t max_bytes) -> std::optional<std::string> {
      // The host is recorded before the checks, so robots_asked_ counts every robots.txt read,
      // including the one during which a test cancels.
      robots_asked_.push_back(std::string(u.hostname()));
      EXPECT_EQ(u.pathname(), "/robots.txt");
      EXPECT_EQ(timeout, kDiscoveryRobotsTimeout);
      EXPECT_EQ(max_bytes, kDiscoveryRobotsMaxBytes);
      // Runs after the read is recorded and before it answers.
      // CancellingWhileABatchIsCollectedStopsTheRequests cancels from here on the third read.
      if (on_robots_) on_robots_();
      const auto it = robots_.find(std::string(u.hostname()));
      // A host with no robots_ entry gets no robots text, and the tests show its pages are still
      // fetched.
      if (it == robots_.end()) return std::nullopt;
      return it->second;
    };
    config_.net.destination = [this](const url::Url& u) {
      using Kind = crawler::DestinationAnswer::Kind;
      const std::string host(u.hostname());
      // Recorded before answering, so hosts_asked_ shows how many times each host was tested,
      // including a lookup ended by a cancel.
      hosts_asked_.push_back(host);
      if (on_destination_) on_destination_(host);
      // unanswered_ counts down. A count of n gives Unanswered n times and then a normal answer,
      // so {"slow.example", 1} fails once, while 1000 never answers within one crawl.
      if (auto it = unanswered_.find(host); it != unanswered_.end() && it->second > 0) {
        --it->second;
        // Once the cancel is set, for example by on_destination_, the answer carries no text.
        // ALookupEndedByTheCancelLeavesItsEntryPending expects that entry to stay pending instead
        // of being skipped.
        return crawler::DestinationAnswer{Kind::Unanswered, config_.cancel.cancelled() ? "" : "No answer for " + host};
      }
      // Refused hosts are skipped with the private-destination text, without a fetch or a
      // robots.txt read.
      return crawler::DestinationAnswer{private_hosts_.count(host) ? Kind::Refused : Kind::Allowed, {}};
    };
    // Pauses are recorded instead of waited, so the tests run at once and can count the pauses
    // between batches.
    config_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    // One batch's tasks in order (or last to first) on this thread, so the order of results
    // is known.
    config_.run_tasks = [this](std::size_t n, const std::function<void(std::size_t)>& task) {
      // The size is recorded before any task runs, so a batch whose tasks all stop at a cancel
      // still counts.
      batches_.push_back(n);
      // Runs before the first task, so a cancel made here is seen by every task of the batch.
      if (during_batch_) during_batch_();
      // With reverse_, a batch of n = 2 runs task 1 and then task 0.
      for (std::size_t i = 0; i < n; ++i) task(reverse_ ? n - 1 - i : i);
    };
  }

  db::DbState& db() { return h_.core().db(); }

  // A done audit whose external links are `seeds`.
  void audit_with_seeds(const std::vector<std::string>& seeds) {
    // Builds a done run, one page at kRoot, and one external page_links row per seed. Seeds are
    // placed inside single quotes, so each must contain none.
    testing::exec_sql(db(), fmt::format("INSERT INTO runs (target_id, mode, status) VALUES ({}, '\"SingleUrl\"', 'done')",
                                        target_));
    // The new row id is read back as text and spliced into the next statement.
    const auto run = testing::sql_text(db(), "SELECT last_insert_rowid()");
    testing::exec_sql(db(), fmt::format("INSERT INTO pages (run_id, url) VALUES ({}, '{}')", run, kRoot));
    const auto page = testing::sql_text(db(), "SELECT last_insert_rowid()");
    for (const auto& s : seeds) {
      testing::exec_sql(db(), fmt::format("INSERT INTO page_links (run_id, page_id, to_url, link_type) "
                                          "VALUES ({}, {}, '{}', 'external')", run, page, s));
    }
  }

  // Creates the job row with this budget and keeps its id in job_, which job_row() and frontier()
  // read. Tests that need a cancel token create the job themselves and call discover().
  Status crawl(std::uint32_t budget) {
    job_ = *insert_discovery(db(), target_, budget);
    return discover(target_, budget);
  }
  Status discover(std::int64_t target, std::uint32_t budget) {
    // discovery_id comes from job_, so job_ must be set before this call.
    config_.discovery_id = job_;
    config_.target_id = target;
    // max_pages is the page budget: pages_scanned stops there (BudgetLimitsTheLastBatch), and the
    // queue stops at twice this value (QueueStopsGrowingAtTwiceTheBudget).
    config_.max_pages = budget;
    return discover_backlinks(db(), config_);
  }

  std::string job_row() {
    // Gives "status|pages_scanned|sources_found|detail", with a NULL detail shown as "NULL", for
    // example "cancelled|0|0|Cancelled by user.".
    return testing::sql_text(db(), fmt::format("SELECT status || '|' || pages_scanned || '|' || sources_found || '|' || "
                                               "COALESCE(detail, 'NULL') FROM backlink_discoveries WHERE id = {}", job_));
  }
  std::vector<std::string> frontier() {
    // Each row is "url depth status", plus " detail" when one is set, in rowid order, so tests see
    // the order in which entries were queued.
    return testing::sql_rows(db(), fmt::format("SELECT url || ' ' || depth || ' ' || status || "
                                               "COALESCE(' ' || detail, '') FROM backlink_frontier "
                                               "WHERE discovery_id = {} ORDER BY rowid", job_));
  }
  std::vector<std::string> frontier_with(const std::string& status_and_detail) {
    std::vector<std::string> out;
    for (const auto& row : frontier()) {
      // The URL is the text before the first space, since the URLs used here contain no spaces.
      if (row.find(" " + status_and_detail) != std::string::npos) out.push_back(row.substr(0, row.find(' ')));
    }
    return out;
  }

  testing::CoreHarness h_;
  std::int64_t target_ = 0;
  std::int64_t job_ = 0;
  DiscoveryConfig config_;
  std::map<std::string, FakePage> web_;
  std::set<std::string> throws_;
  std::set<std::string> private_hosts_;
  std::map<std::string, int> unanswered_;  // lookups of a host that give no answer before it answers
  std::function<void(const std::string&)> on_destination_;  // in each destination test, before it answers
  std::map<std::string, std::string> robots_;  // robots.txt text by host
  std::function<void()> on_robots_;
  // Every page fetch in call order, the root page's included.
  std::vector<std::string> fetched_;
  std::vector<std::string> robots_asked_;
  std::vector<std::string> hosts_asked_;
  // One entry for each pause the crawl asked for.
  std::vector<std::chrono::milliseconds> sleeps_;
  // The size of each batch handed to run_tasks, in order.
  std::vector<std::size_t> batches_;
  std::function<void()> during_batch_;
  std::function<void(const std::string&)> on_fetch_;  // in each page fetch, before it answers
  bool reverse_ = false;  // a batch's tasks end last to first
};

// No audit exists and the root page links only to the site itself. Own-site links are not seeds,
// so the job is done with the no-seed text after fetching only the root page.
TEST_F(Crawl, NoSeedAnywhereCompletesAtOnce) {
  web_[kRoot] = {200, html_with({"https://site.example/about", "/contact"})};
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(job_row(), std::string("done|0|0|") + std::string(kNoSeedText));
  EXPECT_EQ(fetched_, std::vector<std::string>{kRoot});
  EXPECT_TRUE(frontier().empty());
}

// The root page answers 500, yet its anchor and its JSON-LD sameAs both still become depth-0
// seeds.
TEST_F(Crawl, RootPageGivesSeedsWhenTheAuditLeftNone) {
  web_[kRoot] = {500, html_with({"https://a.example/p"}) +
                          R"(<script type="application/ld+json">{"sameAs":["https://b.example/q"]}</script>)"};
  web_["https://a.example/p"] = {200, html_with({})};
  web_["https://b.example/q"] = {200, html_with({})};
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://a.example/p 0 done", "https://b.example/q 0 done"}));
}

TEST_F(Crawl, RootPageFailureEndsTheCrawl) {
  // web_ is empty, so the root fetch is refused and the job returns that error.
  auto status = crawl(50);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::crawl("Network error: refused"));
}

TEST_F(Crawl, SeedFilter) {
  audit_with_seeds({"https://site.example/own", "https://www.site.example/www", "ftp://files.example/f",
                    "https://a.example/pic.PNG", "https://a.example/app.Js", "https://a.example/doc.pdf",
                    "https://a.example/feed.XML", "https://a.example/page?x=1", "https://a.example/page?y=2#f",
                    "https://a.example/jpg", "not a url"});
  ASSERT_TRUE(crawl(50).ok());
  // The seeds come in the database's order.
  const auto rows = frontier();
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
            (std::set<std::string>{"https://www.site.example/www 0 failed Network error: refused",
                                   "https://a.example/jpg 0 failed Network error: refused",
                                   "https://a.example/page 0 failed Network error: refused"}));
  // Checks the size as well, because the set would hide a duplicate row.
  EXPECT_EQ(rows.size(), 3u);
}

// a.example has three seeds and b.example one. Each batch takes at most one page per host, which
// gives batches of 2, 1 and 1 and the fetch order below.
TEST_F(Crawl, OnePagePerHostPerBatchWithDeferredEntries) {
  audit_with_seeds({"https://a.example/1", "https://a.example/2", "https://a.example/3", "https://b.example/1"});
  for (const char* u : {"https://a.example/1", "https://a.example/2", "https://a.example/3", "https://b.example/1"}) {
    web_[u] = {200, html_with({})};
  }
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(batches_, (std::vector<std::size_t>{2, 1, 1}));
  EXPECT_EQ(fetched_, (std::vector<std::string>{"https://a.example/1", "https://b.example/1", "https://a.example/2",
                                                "https://a.example/3"}));
  // A pause after every batch that leaves work queued, none after the last.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>(2, kDiscoveryBatchPause)));
  EXPECT_EQ(job_row(), std::string("done|4|0|") + std::string(kDiscoveryCompleteText));
  // The destination test and robots.txt are asked once per host.
  EXPECT_EQ(hosts_asked_, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(robots_asked_, (std::vector<std::string>{"a.example", "b.example"}));
}

// The seed plus p1..p19 make the 20 pages the host may give. p20..p24 are skipped, while the two
// robots.txt refusals do not use up any of the 20.
TEST_F(Crawl, HostPageLimitCountsOnlyTakenPages) {
  // One host: a seed linking to 24 more pages (25 in all), plus two refused by robots.txt.
  std::vector<std::string> more = {"https://big.example/private/a", "https://big.example/private/b"};
  for (int i = 1; i <= 24; ++i) more.push_back(fmt::format("https://big.example/p{}", i));
  robots_["big.example"] = "User-agent: *\nDisallow: /private\n";
  audit_with_seeds({"https://big.example/"});
  web_["https://big.example/"] = {200, html_with(more)};
  for (int i = 1; i <= 24; ++i) web_[fmt::format("https://big.example/p{}", i)] = {200, html_with({})};
  ASSERT_TRUE(crawl(100).ok());
  EXPECT_EQ(fetched_.size(), 20u);
  EXPECT_EQ(frontier_with("done").size(), 20u);
  EXPECT_EQ(frontier_with("skipped Disallowed by robots.txt."),
            (std::vector<std::string>{"https://big.example/private/a", "https://big.example/private/b"}));
  EXPECT_EQ(frontier_with("skipped Host page limit reached."),
            (std::vector<std::string>{"https://big.example/p20", "https://big.example/p21", "https://big.example/p22",
                                      "https://big.example/p23", "https://big.example/p24"}));
  EXPECT_EQ(job_row(), std::string("done|20|0|") + std::string(kDiscoveryCompleteText));
}

TEST_F(Crawl, FollowsOnlyTheSitesOwnLinksDownToDepthTwo) {
  audit_with_seeds({"https://a.example/d0"});
  web_["https://a.example/d0"] = {200, html_with({"https://b.example/elsewhere", "/d1"})};
  web_["https://a.example/d1"] = {200, html_with({"https://www.a.example/d2"})};
  web_["https://www.a.example/d2"] = {200, html_with({"/d3"})};
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://a.example/d0 0 done", "https://a.example/d1 1 done",
                                                  "https://www.a.example/d2 2 done"}));
}

// There are 16 seeds on 4 hosts with a budget of 10. One page per host gives batches of 4, 4 and
// then the 2 the budget leaves, and 6 entries stay pending.
TEST_F(Crawl, BudgetLimitsTheLastBatch) {
  std::vector<std::string> seeds;
  for (const char* host : {"a", "b", "c", "d"}) {
    for (int i = 0; i < 4; ++i) {
      const auto u = fmt::format("https://{}.example/{}", host, i);
      seeds.push_back(u);
      web_[u] = {200, html_with({})};
    }
  }
  audit_with_seeds(seeds);
  ASSERT_TRUE(crawl(10).ok());
  EXPECT_EQ(batches_, (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(job_row(), std::string("done|10|0|") + std::string(kDiscoveryCompleteText));
  EXPECT_EQ(frontier_with("pending").size(), 6u);
}

TEST_F(Crawl, QueueStopsGrowingAtTwiceTheBudget) {
  std::vector<std::string> links;
  // 30 links, more than the queue bound of 20 can hold.
  for (int i = 0; i < 30; ++i) links.push_back(fmt::format("https://hub.example/p{}", i));
  audit_with_seeds({"https://hub.example/"});
  web_["https://hub.example/"] = {200, html_with(links)};
  ASSERT_TRUE(crawl(10).ok());
  // After the hub (1 scanned) the queue takes 19 links: 1 + 19 = 20 = twice the budget.
  const auto rows = frontier();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.back().substr(0, rows.back().find(' ')), "https://hub.example/p18");
}

// A batch's tasks end last to first: each page's row is written as its task ends, while the
// links are queued in the batch's entry order, so the queue bound (twice the budget of 2)
// keeps the first seed's links.
TEST_F(Crawl, RowsAreWrittenAsTasksEndAndLinksQueuedInEntryOrder) {
  audit_with_seeds({"https://a.example/", "https://b.example/"});
  web_["https://a.example/"] = {200, html_with({"/a1", "/a2"})};
  web_["https://b.example/"] = {200, html_with({"/b1"})};
  // b.example's task runs before a.example's.
  reverse_ = true;
  std::vector<std::string> when_a_was_fetched;
  on_fetch_ = [&](const std::string& key) {
    // This snapshot is taken inside a.example's fetch, after b.example's task has already written
    // its done row.
    if (key == "https://a.example/") when_a_was_fetched = frontier();
  };
  // With a budget of 2 the queue bound is 4: the two seeds plus a1 and a2. b1 is dropped because
  // a.example's links are queued first.
  ASSERT_TRUE(crawl(2).ok());
  EXPECT_EQ(when_a_was_fetched,
            (std::vector<std::string>{"https://a.example/ 0 pending", "https://b.example/ 0 done"}));
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://a.example/ 0 done", "https://b.example/ 0 done",
                                                  "https://a.example/a1 1 pending",
                                                  "https://a.example/a2 1 pending"}));
}

TEST_F(Crawl, FailedPagesAreCountedAndNotFollowed) {
  audit_with_seeds({"https://a.example/gone", "https://b.example/down", "https://c.example/throws"});
  // This 404 page has a backlink and a link to d.example, but neither is used: no backlinks row is
  // written and d.example is never queued.
  web_["https://a.example/gone"] = {404, html_with({"https://d.example/never"}, "")};
  throws_.insert("https://c.example/throws");
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://a.example/gone 0 failed Source returned HTTP 404.",
                                                  "https://b.example/down 0 failed Network error: refused",
                                                  "https://c.example/throws 0 pending"}));
  // The 404 and the refused page count as scanned (2). The task that threw is not counted and
  // stays pending.
  EXPECT_EQ(job_row(), std::string("done|2|0|") + std::string(kDiscoveryCompleteText));
  EXPECT_EQ(testing::sql_text(db(), "SELECT COUNT(*) FROM backlinks"), "0");
}

TEST_F(Crawl, PrivateDestinationsAreSkippedWithoutCounting) {
  // Both names are refused by the fake destination test.
  private_hosts_ = {"10.0.0.1", "intranet.example"};
  audit_with_seeds({"http://10.0.0.1/admin", "https://intranet.example/a", "https://intranet.example/b",
                    "https://ok.example/"});
  web_["https://ok.example/"] = {200, html_with({})};
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier_with("skipped Private or local network destinations are not crawled."),
            (std::vector<std::string>{"http://10.0.0.1/admin", "https://intranet.example/a",
                                      "https://intranet.example/b"}));
  EXPECT_EQ(fetched_, std::vector<std::string>{"https://ok.example/"});
  // Skipped hosts get no robots.txt read, so only ok.example is asked.
  EXPECT_EQ(robots_asked_, std::vector<std::string>{"ok.example"});
}

TEST_F(Crawl, AHostWhoseNameNeverAnswersIsLookedUpOnceAndEveryEntrySkippedWithThatText) {
  // A count this large means dead.example never answers during the crawl.
  unanswered_ = {{"dead.example", 1'000}};
  const std::vector<std::string> dead = {"https://dead.example/1", "https://dead.example/2", "https://dead.example/3",
                                         "https://dead.example/4", "https://dead.example/5"};
  std::vector<std::string> seeds = dead;
  seeds.push_back("https://ok.example/");
  audit_with_seeds(seeds);
  for (const auto& s : seeds) web_[s] = {200, html_with({})};
  ASSERT_TRUE(crawl(50).ok());
  // One lookup (one wait) for the host: its answer, with its text, is kept for its further
  // entries, which are skipped at once.
  EXPECT_EQ(hosts_asked_, (std::vector<std::string>{"dead.example", "ok.example"}));
  EXPECT_EQ(frontier_with("skipped No answer for dead.example"), dead);
  EXPECT_EQ(fetched_, std::vector<std::string>{"https://ok.example/"});
  EXPECT_EQ(robots_asked_, std::vector<std::string>{"ok.example"});
  // Only ok.example's page is scanned.
  EXPECT_EQ(job_row(), std::string("done|1|0|") + std::string(kDiscoveryCompleteText));
}

TEST_F(Crawl, ALookupEndedByTheCancelLeavesItsEntryPending) {
  // slow.example fails its first lookup, and on_destination_ cancels during that same lookup.
  unanswered_ = {{"slow.example", 1}};
  audit_with_seeds({"https://slow.example/a", "https://ok.example/"});
  web_["https://ok.example/"] = {200, html_with({})};
  DiscoveryJobs jobs;
  job_ = *insert_discovery(db(), target_, 50);
  // The token must be set before discover(), so that cancel_backlink_discovery reaches this run.
  config_.cancel = jobs.add(job_, target_);
  on_destination_ = [&](const std::string&) { ASSERT_TRUE(cancel_backlink_discovery(db(), jobs, job_).ok()); };
  ASSERT_TRUE(discover(target_, 50).ok());
  // ok.example is never tested, because the crawl stops after the cancelled lookup.
  EXPECT_EQ(hosts_asked_, std::vector<std::string>{"slow.example"});
  EXPECT_TRUE(fetched_.empty());
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://slow.example/a 0 pending", "https://ok.example/ 0 pending"}));
  EXPECT_EQ(job_row(), "cancelled|0|0|Cancelled by user.");
}

TEST_F(Crawl, BacklinksAreUpsertedAsDiscovered) {
  // A manual check found one source earlier; discovery takes it over.
  testing::exec_sql(db(), fmt::format("INSERT INTO backlinks (target_id, source_url, status, detail) VALUES "
                                      "({}, 'https://a.example/', 'missing', 'old')", target_));
  audit_with_seeds({"https://a.example/", "https://b.example/", "https://c.example/"});
  // The empty rel gives a plain backlink (live), "nofollow" gives a nofollow row, and c.example's
  // page has no backlink and gets no row.
  web_["https://a.example/"] = {200, html_with({}, "")};
  web_["https://b.example/"] = {200, html_with({}, "nofollow")};
  web_["https://c.example/"] = {200, html_with({})};
  ASSERT_TRUE(crawl(50).ok());
  // Ordered by id, a.example comes first because it keeps the id of its earlier row.
  EXPECT_EQ(testing::sql_rows(db(), "SELECT source_url || '|' || status || '|' || origin || '|' || "
                                    "COALESCE(detail, 'NULL') || '|' || http_status FROM backlinks ORDER BY id"),
            (std::vector<std::string>{"https://a.example/|live|discovered|NULL|200",
                                      "https://b.example/|nofollow|discovered|NULL|200"}));
  // All three pages are scanned, and two of them are sources.
  EXPECT_EQ(job_row(), std::string("done|3|2|") + std::string(kDiscoveryCompleteText));
}

TEST_F(Crawl, CancellingDuringABatchEndsItsTasksAndStops) {
  audit_with_seeds({"https://a.example/1", "https://a.example/2", "https://b.example/1"});
  for (const char* u : {"https://a.example/1", "https://a.example/2", "https://b.example/1"}) {
    web_[u] = {200, html_with({}, "")};
  }
  DiscoveryJobs jobs;
  // job_ is captured by reference and is set on the next line, before discover() runs, so the
  // cancel names this job.
  during_batch_ = [&] { ASSERT_TRUE(cancel_backlink_discovery(db(), jobs, job_).ok()); };
  job_ = *insert_discovery(db(), target_, 50);
  config_.cancel = jobs.add(job_, target_);
  ASSERT_TRUE(discover(target_, 50).ok());
  // One batch with a.example/1 and b.example/1. No second batch follows the cancel.
  EXPECT_EQ(batches_, std::vector<std::size_t>{2});
  // The batch's tasks end before fetching; nothing more is written.
  EXPECT_TRUE(fetched_.empty());
  EXPECT_EQ(frontier(), (std::vector<std::string>{"https://a.example/1 0 pending", "https://a.example/2 0 pending",
                                                  "https://b.example/1 0 pending"}));
  EXPECT_EQ(testing::sql_text(db(), "SELECT COUNT(*) FROM backlinks"), "0");
  EXPECT_EQ(job_row(), "cancelled|0|0|Cancelled by user.");
}

TEST_F(Crawl, CancellingWhileABatchIsCollectedStopsTheRequests) {
  // Every host's robots.txt is read while the first batch is collected; the cancel comes
  // with the third, and the collection asks no further host.
  std::vector<std::string> seeds;
  // 200 hosts, each of whose robots.txt disallows everything, with a budget of 250.
  for (int i = 0; i < 200; ++i) seeds.push_back(fmt::format("https://h{}.example/", i));
  audit_with_seeds(seeds);
  for (int i = 0; i < 200; ++i) robots_[fmt::format("h{}.example", i)] = "User-agent: *\nDisallow: /\n";
  int asked = 0;
  on_robots_ = [&] {
    // The third robots.txt read sets the cancel, and the crawl asks no further host.
    if (++asked == 3) config_.cancel.cancel();
  };
  ASSERT_TRUE(crawl(250).ok());
  EXPECT_EQ(robots_asked_.size(), 3u);
  EXPECT_TRUE(fetched_.empty());
  EXPECT_TRUE(batches_.empty());
}

TEST_F(Crawl, RobotsRulesAreTheSiteCrawlsRules) {
  // Wildcards with an end anchor, and the longest match deciding between Allow and Disallow.
  robots_["a.example"] = "User-agent: *\nDisallow: /*.php$\nDisallow: /private\nAllow: /private/ok\n";
  // A group for the discovery's own agent replaces the "*" group.
  robots_["b.example"] = "User-agent: *\nDisallow: /\n\nUser-agent: dudezodavar\nDisallow: /no\n";
  audit_with_seeds({"https://a.example/x/index.php", "https://a.example/x/index.php5", "https://a.example/private/ok",
                    "https://a.example/private/no", "https://b.example/yes", "https://b.example/no"});
  for (const char* u : {"https://a.example/x/index.php5", "https://a.example/private/ok", "https://b.example/yes"}) {
    web_[u] = {200, html_with({})};
  }
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier_with("skipped Disallowed by robots.txt."),
            (std::vector<std::string>{"https://a.example/x/index.php", "https://a.example/private/no",
                                      "https://b.example/no"}));
  // Compared as a set, because these pages are fetched across separate batches.
  EXPECT_EQ(std::set<std::string>(fetched_.begin(), fetched_.end()),
            (std::set<std::string>{"https://a.example/x/index.php5", "https://a.example/private/ok",
                                   "https://b.example/yes"}));
}

TEST_F(Crawl, MarkupShapedToSlowTheParserIsAFailedPage) {
  // Opens the given number of divs without closing them, then places the backlink anchor one level
  // deeper.
  const auto nested = [](std::size_t levels) {
    std::string html;
    for (std::size_t i = 0; i < levels; ++i) html += "<div>";
    return html + fmt::format(R"(<a href="{}">Our site</a>)", kRoot);
  };
  // The anchor is one level below the divs: exactly at the depth limit, and one past it.
  const std::string at_limit = nested(html::kMaxMarkupDepth - 1);
  const std::string past = nested(html::kMaxMarkupDepth);
  ASSERT_FALSE(html::markup_refusal(at_limit));
  ASSERT_TRUE(html::markup_refusal(past));
  // The page at the limit is parsed and gives a backlink. The page past the limit is failed with
  // the refusal text and gives none.
  audit_with_seeds({"https://a.example/limit", "https://b.example/past"});
  web_["https://a.example/limit"] = {200, at_limit};
  web_["https://b.example/past"] = {200, past};
  ASSERT_TRUE(crawl(50).ok());
  const auto rows = frontier();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "https://a.example/limit 0 done");
  EXPECT_EQ(rows[1], "https://b.example/past 0 failed " + std::string(*html::markup_refusal(past)));
  EXPECT_EQ(testing::sql_rows(db(), "SELECT source_url FROM backlinks"), std::vector<std::string>{"https://a.example/limit"});
}

TEST_F(Crawl, AParsePastItsCpuLimitIsAFailedPage) {
  // Markup that the shape check lets through is given up by its parse's CPU limit.
  const std::string costly = testing::costly_markup();
  ASSERT_FALSE(html::markup_refusal(costly));
  std::vector<std::size_t> limited;
  // Replaces the CPU limit for any body size with one millisecond and records the size it was
  // asked about. The second argument is ignored.
  config_.net.parse_cpu_limit = [&](std::size_t bytes, std::uint64_t) {
    limited.push_back(bytes);
    return std::chrono::nanoseconds(std::chrono::milliseconds(1));
  };
  audit_with_seeds({"https://b.example/costly"});
  web_["https://b.example/costly"] = {200, costly};
  ASSERT_TRUE(crawl(50).ok());
  EXPECT_EQ(frontier(), std::vector<std::string>{"https://b.example/costly 0 failed " + std::string(html::kMarkupTooCostly)});
  // The limit is asked for once, with the whole body's size.
  EXPECT_EQ(limited, std::vector<std::size_t>{costly.size()});
  EXPECT_TRUE(testing::sql_rows(db(), "SELECT source_url FROM backlinks").empty());
}

TEST_F(Crawl, ARootPageParsePastItsCpuLimitFailsTheJob) {
  // The same one-millisecond limit, applied here to the root page.
  config_.net.parse_cpu_limit = [](std::size_t, std::uint64_t) { return std::chrono::nanoseconds(std::chrono::milliseconds(1)); };
  web_[kRoot] = {200, testing::costly_markup()};
  const auto status = crawl(50);
  ASSERT_FALSE(status.ok());
  // A root page that runs out of parse time fails the job with the too-costly text, not a single
  // entry.
  EXPECT_EQ(status.error(), AppError::crawl(std::string(html::kMarkupTooCostly)));
}

TEST_F(Crawl, RefusedRootPageFailsTheJob) {
  std::string deep;
  // kMaxMarkupDepth divs put the anchor past the limit, so the root page itself is refused.
  for (std::size_t i = 0; i < html::kMaxMarkupDepth; ++i) deep += "<div>";
  web_[kRoot] = {200, deep + R"(<a href="https://a.example/">a</a>)"};
  const auto status = crawl(50);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::crawl(std::string(*html::markup_refusal(web_[kRoot].body))));
  // The job stops before queuing anything.
  EXPECT_TRUE(frontier().empty());
}

TEST_F(Crawl, ADatabaseErrorReadingTheSeedsFailsTheJob) {
  // A seed table whose rows cannot be read: stepping fails with an integer overflow.
  testing::exec_sql(db(), fmt::format("INSERT INTO runs (target_id, mode, status) VALUES ({}, '\"SingleUrl\"', 'done')",
                                      target_));
  // Swaps the table for a view whose to_url is abs of the smallest 64-bit integer, which SQLite
  // rejects with "integer overflow" when the row is stepped.
  testing::exec_sql(db(), "DROP TABLE page_links");
  testing::exec_sql(db(), "CREATE VIEW page_links AS SELECT (SELECT MAX(id) FROM runs) AS run_id, "
                          "abs(-9223372036854775807 - 1) AS to_url, 'external' AS link_type");
  web_[kRoot] = {200, html_with({"https://a.example/"})};
  const auto status = crawl(50);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), AppError::Kind::Database);
  EXPECT_NE(status.error().text().find("integer overflow"), std::string::npos) << status.error().text();
  // Nothing is fetched, not even the root page, so the seeds are read before the root page is
  // fetched.
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(Crawl, UnknownSiteAndBadRootUrl) {
  // One job row for the real target, reused by both calls below.
  job_ = *insert_discovery(db(), target_, 10);
  // An unknown target id fails with audit_not_found.
  EXPECT_EQ(discover(4242, 10).error(), AppError::audit_not_found());
  const auto odd = testing::insert_target(db(), "mailto:someone@site.example");
  // A target whose URL is not absolute HTTP or HTTPS fails before any fetch or robots.txt read.
  EXPECT_EQ(discover(odd, 10).error(), AppError::invalid_url("Use an absolute HTTP or HTTPS URL."));
  EXPECT_TRUE(fetched_.empty());
  EXPECT_TRUE(robots_asked_.empty());
}

TEST(NormalizeCandidateUrl, Cases) {
  struct Case {
    const char* in;
    const char* out;  // "" for refused
  };
  const Case cases[] = {
      {"https://a.example/p?q=1#f", "https://a.example/p"},
      {"http://www.site.example/", "http://www.site.example/"},
      {"https://site.example:8443/x", ""},
      {"ftp://a.example/", ""},
      {"https://a.example/x.JPEG", ""},
      {"https://a.example/x.webp", ""},
      {"https://a.example/x.Mp3", ""},
      {"https://a.example/x.zip?download=1", ""},
      {"https://a.example/css", "https://a.example/css"},
      {"https://a.example/x.html", "https://a.example/x.html"},
  };
  for (const auto& c : cases) {
    // Every input here must parse, because the parsed result is dereferenced without a check.
    const auto got = normalize_candidate_url(*url::parse(c.in), "site.example");
    EXPECT_EQ(got ? std::string(got->href()) : std::string(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace palvin::links
