// Site audits end to end on the real core against a fixture site on loopback: the stored
// pages, evidence and findings, the page budget, cancellation and rollback.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "audit/page/evidence.hpp"
#include "audit/runs/site_audit.hpp"
#include "fixture_site.hpp"
#include "support/core_harness.hpp"

namespace palvin {
namespace {

using testing::CoreHarness;
using testing::FixtureResponse;
using testing::FixtureSite;

// Each test gets its own core through the h_ member, built with a crawl concurrency of 4, so
// several fixture pages can be fetched at once.
class SiteAudit : public ::testing::Test {
 protected:
  static ServiceConfig services() {
    ServiceConfig s;
    s.crawl_concurrency = 4;
    return s;
  }

  // The settings are edited as JSON text. The test asserts that the stored default of 2 requests a
  // second is present, then swaps it for 20. A changed default or a changed serialisation
  // therefore fails here instead of silently slowing every crawl.
  void SetUp() override {
    // The fastest rate the crawl allows, so that pacing stays short.
    auto current = h_.call("get_settings");
    ASSERT_TRUE(current.ok);
    std::string doc = current.json;
    const std::string from = "\"rate_limit_rps\":2.0";
    ASSERT_NE(doc.find(from), std::string::npos) << doc;
    doc.replace(doc.find(from), from.size(), "\"rate_limit_rps\":20.0");
    ASSERT_TRUE(h_.call("save_settings", "{\"settings\":" + doc + "}").ok);
  }

  // Starts a site crawl with local checks off and returns the run id, which start_audit sends back
  // as its bare JSON body. std::stoll throws if the body does not begin with a number, for example
  // when the call failed.
  std::int64_t start(const std::string& url, int max_pages) {
    auto r = h_.call("start_audit", fmt::format(R"({{"url":"{}","mode":{{"SiteCrawl":{{"max_pages":{}}}}},"localApplicable":false}})",
                                                url, max_pages));
    EXPECT_TRUE(r.ok) << r.json;
    return std::stoll(r.json);
  }

  // Reads the first column of every row while holding the database lock. SQL NULL becomes "NULL",
  // so it can be told apart from an empty string.
  std::vector<std::string> column(const std::string& sql) {
    auto g = h_.core().db().lock();
    auto st = g.conn().prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->is_null(0) ? "NULL" : st->text(0));
    return out;
  }
  // A query with no rows gives "<no row>", so a missing row fails the comparison instead of
  // reading past the end of the vector.
  std::string one(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<no row>" : c[0];
  }
  void exec(const std::string& sql) {
    auto g = h_.core().db().lock();
    ASSERT_TRUE(g.conn().exec(sql).ok()) << sql;
  }
  // A run with no evidence row, or evidence that fails to parse, yields a default RunEvidence. The
  // field checks then fail one by one instead of the test crashing on an empty optional.
  audit::RunEvidence evidence(std::int64_t run) {
    auto parsed = audit::parse_run_evidence(one(fmt::format("SELECT summary FROM run_evidence WHERE run_id = {}", run)));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() && *parsed ? **parsed : audit::RunEvidence{};
  }

  CoreHarness h_{services()};
};

TEST_F(SiteAudit, FixtureSiteEndsDoneWithItsEvidenceAndFindings) {
  FixtureSite fx;
  // The crawl starts from a deep URL with a query string, yet the site findings and the top
  // authority page checked below are both the root page.
  const std::int64_t run = start(fx.site.url("/some/page?x=1"), 50);
  h_.core().wait_idle();
  // The status must already be done after wait_idle; any other value stops the test before the
  // counts are read.
  ASSERT_EQ(one(fmt::format("SELECT status FROM runs WHERE id = {}", run)), "done");

  const std::string o = fx.site.origin();
  const auto ev = evidence(run);
  EXPECT_EQ(ev.pages_crawled, 13u);  // 12 linked (the .pdf is never queued) and the sitemap-only orphan
  EXPECT_EQ(ev.pages_failed, 3u);    // 404, robots-blocked, off-site
  EXPECT_EQ(ev.indexable_pages, 8u);
  EXPECT_TRUE(ev.sitemap_found);
  EXPECT_TRUE(ev.sitemap_robots_declared);
  EXPECT_EQ(ev.sitemap_urls, 4u);
  // Worked: 5 of 8 indexable pages is 62.5 percent, which is stored as 63.
  EXPECT_EQ(ev.sitemap_coverage_percent, 63);  // 5 of 8 (the /about redirect lands on a listed page)
  EXPECT_EQ(ev.canonical_conflicts, 1u);       // /copy-2 names the 404
  EXPECT_EQ(ev.duplicate_title_groups, 1u);    // dup-a and dup-b; /about and /about/ are one page
  EXPECT_EQ(ev.duplicate_content_groups, 1u);  // copy-1 and copy-2
  EXPECT_EQ(ev.orphan_pages, 1u);
  EXPECT_FALSE(ev.crawl_budget_reached);
  ASSERT_FALSE(ev.top_authority_pages.empty());
  // The root page ranks first by internal authority on this fixture site.
  EXPECT_EQ(ev.top_authority_pages[0].url, o + "/");

  // Site findings sit on the start page.
  EXPECT_EQ(column(fmt::format("SELECT f.code FROM findings f JOIN pages p ON p.id = f.page_id WHERE f.run_id = {} "
                               "AND p.url = '{}/' AND f.code IN ('SITEMAP_MISSING', 'SITEMAP_COVERAGE_GAP', "
                               "'SITEMAP_SCAN_LIMIT_REACHED', 'CANONICAL_CONFLICTS', 'DUPLICATE_TITLES', "
                               "'DUPLICATE_CONTENT', 'ORPHAN_PAGES', 'CRAWL_BUDGET_REACHED') ORDER BY f.id",
                               run, o)),
            (std::vector<std::string>{"SITEMAP_COVERAGE_GAP", "CANONICAL_CONFLICTS", "DUPLICATE_TITLES",
                                      "DUPLICATE_CONTENT", "ORPHAN_PAGES"}));
  // The evidence text is the count, a blank line, then one affected URL per line.
  EXPECT_EQ(one(fmt::format("SELECT evidence FROM findings WHERE run_id = {} AND code = 'ORPHAN_PAGES'", run)),
            fmt::format("Orphan pages: 1\n\nAffected pages:\n{}/orphan", o));
  // Sorted by detail, these are the three failed fetches counted in pages_failed: the
  // robots-blocked page, the 404 and the off-site redirect.
  EXPECT_EQ(column(fmt::format("SELECT detail FROM findings WHERE run_id = {} AND code = 'PAGE_FETCH_FAILED' "
                               "ORDER BY detail",
                               run)),
            (std::vector<std::string>{"Disallowed by robots.txt.", "No parseable HTML response was available.",
                                      "The URL redirected outside the audited site boundary."}));
  // The off-site redirect's target is the stored URL of its row; the redirect onto /about/
  // keeps the address it was asked for.
  EXPECT_EQ(one(fmt::format("SELECT url FROM pages WHERE run_id = {} AND requested_url = '{}/away'", run, o)),
            fx.other.url("/landing"));
  EXPECT_EQ(one(fmt::format("SELECT url FROM pages WHERE run_id = {} AND requested_url = '{}/about'", run, o)),
            o + "/about/");
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM pages WHERE run_id = {} AND indexable = 0 AND fetch_error IS NULL "
                            "AND status_code = 200",
                            run)),
            "2");  // noindex by meta and by header
  // Zero hits show that the robots-blocked path and the PDF link were never requested from the
  // server, not just left out of the results.
  EXPECT_EQ(fx.site.hits("/private/secret"), 0u);
  EXPECT_EQ(fx.site.hits("/brochure.pdf"), 0u);
  // Worked: 13 pages crawled minus 3 failed leaves 10 with a document, and each of those has
  // exactly one page_scores row.
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM page_scores s JOIN pages p ON p.id = s.page_id WHERE p.run_id = {}",
                            run)),
            "10");  // every page with a document
  EXPECT_NE(one(fmt::format("SELECT score_overall FROM runs WHERE id = {}", run)), "NULL");
}

TEST_F(SiteAudit, BudgetOfFiveReportsTheBudgetReached) {
  FixtureSite fx;
  // A budget of 3 is below the floor of 5 that site_page_budget applies, as the Bounds test below
  // checks.
  const std::int64_t run = start(fx.start_url(), 3);  // raised to 5
  h_.core().wait_idle();
  ASSERT_EQ(one(fmt::format("SELECT status FROM runs WHERE id = {}", run)), "done");
  // Exactly the raised budget of 5 pages is stored, and the finding's evidence quotes the same
  // count.
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM pages WHERE run_id = {}", run)), "5");
  EXPECT_TRUE(evidence(run).crawl_budget_reached);
  EXPECT_EQ(one(fmt::format("SELECT evidence FROM findings WHERE run_id = {} AND code = 'CRAWL_BUDGET_REACHED'", run)),
            "Pages inspected: 5");
}

TEST_F(SiteAudit, CancellationDuringTheCrawlStoresNothing) {
  FixtureSite fx;
  std::promise<void> reached;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler signals that the crawl has reached /copy-1, then holds its response for up to 10
  // seconds until the test releases it. This makes the cancel land while a fetch is still in
  // flight.
  fx.site.set_handler("/copy-1", [&](const testing::ReceivedRequest&) {
    reached.set_value();
    released.wait_for(std::chrono::seconds(10));
    return FixtureResponse::html(testing::fixture_page("First copy", "Slow page."));
  });
  const std::int64_t run = start(fx.start_url(), 50);
  // Waiting on reached, bounded to 10 seconds, ensures the crawl is underway before the cancel is
  // sent.
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(h_.call("cancel_audit", fmt::format(R"({{"runId":{}}})", run)).ok);
  // Releasing after the cancel lets the held handler return, so wait_idle does not have to sit out
  // the 10-second limit.
  release.set_value();
  h_.core().wait_idle();
  EXPECT_EQ(one(fmt::format("SELECT status FROM runs WHERE id = {}", run)), "cancelled");
  // Nothing of the cancelled run may remain in any of the per-run tables.
  for (const char* t : {"pages", "findings", "page_links", "run_evidence"}) {
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM {} WHERE run_id = {}", t, run)), "0") << t;
  }
  // page_scores is counted over the whole table, which works because this test's core holds no
  // other run.
  EXPECT_EQ(one("SELECT COUNT(*) FROM page_scores"), "0");
}

TEST_F(SiteAudit, AFailedInsertRollsTheRunBack) {
  FixtureSite fx;
  // The trigger aborts only the ORPHAN_PAGES finding, a site finding that references the start
  // page's row. The page rows of the run are therefore already written when it fails, and they
  // must be rolled back too.
  exec("CREATE TRIGGER fail_orphans BEFORE INSERT ON findings WHEN NEW.code = 'ORPHAN_PAGES' "
       "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
  const std::int64_t run = start(fx.start_url(), 50);
  h_.core().wait_idle();
  // The database error text is stored in the status after a "failed:" prefix.
  EXPECT_EQ(one(fmt::format("SELECT status FROM runs WHERE id = {}", run)), "failed:Database error: forced failure");
  for (const char* t : {"pages", "findings", "page_links", "run_evidence"}) {
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM {} WHERE run_id = {}", t, run)), "0") << t;
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM page_scores"), "0");
  // The run gets no overall score either.
  EXPECT_EQ(one(fmt::format("SELECT score_overall FROM runs WHERE id = {}", run)), "NULL");
}

TEST_F(SiteAudit, ARobotsBlockedStartPageIsStillStored) {
  testing::FixtureServer site;
  // robots.txt disallows every path for every agent, so the start page itself is blocked.
  site.set("/robots.txt", FixtureResponse::text("User-agent: *\nDisallow: /\n"));
  const std::int64_t run = start(site.url("/"), 50);
  h_.core().wait_idle();
  ASSERT_EQ(one(fmt::format("SELECT status FROM runs WHERE id = {}", run)), "done");
  // The blocked start page still gets one page row, carrying the robots error as its fetch_error.
  EXPECT_EQ(column(fmt::format("SELECT fetch_error FROM pages WHERE run_id = {}", run)),
            std::vector<std::string>{"Disallowed by robots.txt."});
  // With no page fetched, the only findings are the failed fetch and the missing sitemap, in that
  // order.
  EXPECT_EQ(column(fmt::format("SELECT code FROM findings WHERE run_id = {} ORDER BY id", run)),
            (std::vector<std::string>{"PAGE_FETCH_FAILED", "SITEMAP_MISSING"}));
  EXPECT_EQ(site.hits("/"), 0u);
}

// Worked: 3 with 1000 rises to 5, and 50 with 0 also gives 5, so 5 is a floor. The second argument
// caps the result (200 with 50 gives 50). 1000 is the highest result, even when both arguments are
// 5000.
TEST(SitePageBudget, Bounds) {
  EXPECT_EQ(audit::site_page_budget(3, 1000), 5u);
  EXPECT_EQ(audit::site_page_budget(200, 50), 50u);
  EXPECT_EQ(audit::site_page_budget(2000, 1000), 1000u);
  EXPECT_EQ(audit::site_page_budget(50, 0), 5u);
  EXPECT_EQ(audit::site_page_budget(5000, 5000), 1000u);
}

}  // namespace
}  // namespace palvin
