// Storing a site crawl: rows of every table in one transaction, link de-duplication,
// findings on their pages, the final status, cancellation and rollback on a failed insert.
#include "audit/runs/site_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "audit/page/evidence.hpp"
#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

namespace palvin::audit {
namespace {

// Parses test URLs and dereferences the result, so it may only be given text that parses.
url::Url U(std::string_view text) { return *url::parse(text); }

// Each test opens a fresh database in its own temporary folder, seeded with target 1 and run 1 in
// status 'scoring' with local checks off.
class SiteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::open_database(dir_.path());
    ASSERT_TRUE(db.ok()) << db.error().display();
    db_ = std::move(db).value();
    exec("INSERT INTO targets (root_url) VALUES ('https://a.test/')");
    exec("INSERT INTO runs (target_id, mode, status, local_applicable) "
         "VALUES (1, '{\"SiteCrawl\":{\"max_pages\":50}}', 'scoring', 0)");
  }

  void exec(const std::string& sql) {
    auto g = db_->lock();
    ASSERT_TRUE(g.conn().exec(sql).ok()) << sql;
  }
  // The rows of a query, columns joined by "|", NULL as "∅".
  std::vector<std::string> rows(const std::string& sql) {
    auto g = db_->lock();
    auto st = g.conn().prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    std::vector<std::string> out;
    while (*st->step()) {
      std::string row;
      // The column count is read from the raw statement handle, so the helper works for any query.
      for (int c = 0; c < sqlite3_column_count(st->raw()); ++c) {
        if (c > 0) row += "|";
        row += st->is_null(c) ? "∅" : st->text(c);
      }
      out.push_back(row);
    }
    return out;
  }

  // Builds a two-page crawl: a fetched start page with a document and one H1_MISSING finding, and
  // /b, blocked by robots.txt, listed in the sitemap and at depth 1.
  SiteCrawl crawl() {
    SiteCrawl c;
    SitePage start(U("https://a.test/"));
    start.final_url = start.requested_url;
    start.status = 200;
    start.response_ms = 120;
    start.html_bytes = 2048;
    start.content_type = "text/html";
    DocumentFacts d;
    d.indexable = true;
    d.title_key = "home";
    d.canonical = U("https://a.test/");
    d.declares_canonical = true;
    d.internal_links = {c.links.intern(U("https://a.test/a")), c.links.intern(U("https://a.test/b"))};
    d.internal_link_count = 3;  // /a twice in the page
    d.external_links = {c.links.intern(U("https://other.test/"))};
    d.external_link_count = 1;
    // The entity list repeats /a from the internal links; the page_links check below expects it to
    // be stored once.
    d.entity_links = {c.links.intern(U("https://a.test/a")), c.links.intern(U("https://ents.test/org"))};
    PageBreakdown b;
    b.seo_technical = b.seo_on_page = b.seo_content = 90;
    b.generative_extractability = b.generative_entity_clarity = b.generative_source_quality = 60;
    b.aeo_schema = b.aeo_answer_patterns = b.aeo_entity_coverage = 70;
    d.breakdown = b;
    d.findings = {Finding{FindingCategory::Seo, FindingSeverity::Info, "H1_MISSING", "t", "d", "r", std::nullopt}};
    start.document = d;
    SitePage blocked(U("https://a.test/b"));
    blocked.fetch_error = "Disallowed by robots.txt.";
    blocked.depth = 1;
    blocked.in_sitemap = true;
    c.pages.push_back(start);
    c.pages.push_back(blocked);
    return c;
  }

  // Stores the crawl the way a finished run would. The site analysis is computed first and its
  // evidence serialised, then both go to store_site_crawl for run 1. The serialised evidence is
  // dereferenced, so serialisation must succeed.
  Status store(const SiteCrawl& c) {
    const SiteAnalysis a = analyze_site(1, U("https://a.test/"), c, ScoringWeights{}, false);
    return store_site_crawl(*db_, 1, c.pages, c.links, a, ScoringWeights{}, false, *run_evidence_json(a.evidence));
  }

  testing::TempDir dir_;
  std::unique_ptr<db::DbState> db_;
};

TEST_F(SiteStore, WritesEveryRowOfTheRun) {
  ASSERT_TRUE(store(crawl()).ok());
  // Totals come from the *_link_count fields and unique counts from the link lists: 3 internal
  // links but 2 unique. The start page holds internal authority 100.0, while the blocked page,
  // which has no document, holds 0.0.
  EXPECT_EQ(rows("SELECT run_id, url, requested_url, status_code, fetch_error, canonical_url, content_type, "
                 "x_robots_tag, depth, response_ms, html_bytes, in_sitemap, indexable, internal_authority, "
                 "internal_links, external_links, unique_internal_links, unique_external_links FROM pages ORDER BY id"),
            (std::vector<std::string>{
                "1|https://a.test/|https://a.test/|200|∅|https://a.test/|text/html|∅|0|120|2048|0|1|100.0|3|1|2|1",
                "1|https://a.test/b|https://a.test/b|∅|Disallowed by robots.txt.|∅|∅|∅|1|∅|∅|1|0|0.0|0|0|0|0"}));
  // /a appears as an internal link and as a JSON-LD address: stored once, as internal.
  EXPECT_EQ(rows("SELECT page_id, to_url, link_type FROM page_links ORDER BY to_url"),
            (std::vector<std::string>{"1|https://a.test/a|internal", "1|https://a.test/b|internal",
                                      "1|https://ents.test/org|entity", "1|https://other.test/|external"}));
  // SITEMAP_MISSING is filed on page 1, the start page, and the blocked page carries its own
  // PAGE_FETCH_FAILED.
  EXPECT_EQ(rows("SELECT page_id, code FROM findings ORDER BY id"),
            (std::vector<std::string>{"1|H1_MISSING", "1|SITEMAP_MISSING", "2|PAGE_FETCH_FAILED"}));
  // A failed fetch is filed as a critical technical finding whose evidence is the page's URL.
  EXPECT_EQ(rows("SELECT category, severity, evidence FROM findings WHERE code = 'PAGE_FETCH_FAILED'"),
            (std::vector<std::string>{"Technical|Critical|https://a.test/b"}));
  // Only the page with a document is scored. The local columns stay NULL because local checks are
  // off. With the default weights, 90, 60 and 70 give an overall score of 73.
  EXPECT_EQ(rows("SELECT page_id, score_seo, score_local, score_generative, score_aeo, score_overall, local_nap "
                 "FROM page_scores"),
            (std::vector<std::string>{"1|90|∅|60|70|73|∅"}));
  // The run takes the same pillar scores, leaves score_geo NULL, and moves to done with a
  // completion time.
  EXPECT_EQ(rows("SELECT status, completed_at IS NOT NULL, score_seo, score_geo, score_generative, score_aeo, "
                 "score_overall FROM runs"),
            (std::vector<std::string>{"done|1|90|∅|60|70|73"}));
  const auto evidence = rows("SELECT summary FROM run_evidence WHERE run_id = 1");
  ASSERT_EQ(evidence.size(), 1u);
  auto parsed = parse_run_evidence(evidence[0]);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->pages_crawled, 2u);
  EXPECT_EQ((*parsed)->pages_failed, 1u);
  // After the store, the database must pass both the integrity check and the foreign-key check.
  EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
}

TEST_F(SiteStore, CancelledRunKeepsItsStatus) {
  // A run cancelled before the store keeps its status and gets no scores, although its pages are
  // still written.
  exec("UPDATE runs SET status = 'cancelled' WHERE id = 1");
  ASSERT_TRUE(store(crawl()).ok());
  EXPECT_EQ(rows("SELECT status, score_seo FROM runs"), std::vector<std::string>{"cancelled|∅"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM pages"), std::vector<std::string>{"2"});
}

TEST_F(SiteStore, AFailingInsertRollsBackTheWholeRun) {
  struct Case {
    const char* table;
    const char* when;
  };
  // Each case makes the store fail at a different table. The condition "1" aborts the very first
  // insert into page_scores or run_evidence.
  const Case cases[] = {
      {"findings", "NEW.code = 'PAGE_FETCH_FAILED'"},  // the last finding of the last page
      {"page_links", "NEW.link_type = 'entity'"},
      {"page_scores", "1"},
      {"run_evidence", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Every case uses the same trigger name and drops it at the end of the loop, so only one
    // failure point is active at a time.
    exec(fmt::format("CREATE TRIGGER fail_insert BEFORE INSERT ON {} WHEN {} BEGIN SELECT RAISE(ABORT, "
                     "'forced failure'); END",
                     c.table, c.when));
    const Status st = store(crawl());
    ASSERT_FALSE(st.ok());
    // The abort message reaches the caller as a database error carrying the trigger's text.
    EXPECT_EQ(st.error(), AppError::database("forced failure"));
    for (const char* t : {"pages", "page_links", "page_scores", "findings", "run_evidence"}) {
      EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM {}", t)), std::vector<std::string>{"0"}) << t;
    }
    // The run row stays as it was before the store: status 'scoring' and no completion time.
    EXPECT_EQ(rows("SELECT status, completed_at FROM runs"), std::vector<std::string>{"scoring|∅"});
    exec("DROP TRIGGER fail_insert");
  }
  // The connection is usable afterwards: the next store succeeds.
  ASSERT_TRUE(store(crawl()).ok());
  EXPECT_EQ(rows("SELECT status FROM runs"), std::vector<std::string>{"done"});
}

// A large run leaves no large write-ahead log behind: once the store has committed, the log
// is moved into the file and emptied. A read of an older commit holds the cut up, and the
// writer is free meanwhile: a write goes on while that read still sees its commit.
TEST_F(SiteStore, ALargeRunLeavesAnEmptyLogWithoutHoldingTheWriter) {
  // Worked: 60 pages of 1000 external links each, every URL padded with 200 'z', give 60,000 long
  // link rows written in one store.
  constexpr int kPages = 60;
  constexpr int kLinksPerPage = 1'000;
  SiteCrawl c;
  for (int i = 0; i < kPages; ++i) {
    SitePage p(U(fmt::format("https://a.test/p{}", i)));
    p.final_url = p.requested_url;
    p.status = 200;
    DocumentFacts d;
    for (int j = 0; j < kLinksPerPage; ++j) {
      d.external_links.push_back(c.links.intern(U(fmt::format("https://far.test/{}/{}/{}", i, j, std::string(200, 'z')))));
    }
    d.external_link_count = kLinksPerPage;
    p.document = d;
    c.pages.push_back(std::move(p));
  }
  // Counts pages through the given read guard, so it sees that guard's snapshot rather than the
  // latest commit.
  const auto page_count = [](db::ReadAccess& g) {
    auto st = g->prepare("SELECT COUNT(*) FROM pages");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->step_row().ok());
    return st->int64(0);
  };
  // older opens a read before the store. It keeps seeing zero pages, and it holds back the log cut
  // until it is released.
  std::optional<db::ReadGuard> older(db_->read());
  ASSERT_EQ(page_count(*older), 0);
  int pauses = 0;
  // The pause hook runs while the cut is waiting. On its first call it writes from another thread,
  // which must finish within 20 seconds while older is still open, and it confirms that older
  // still sees no pages. It then releases older so the cut can go on. Later calls return at once.
  db_->set_wal_cut_pause([&](std::chrono::milliseconds) {
    if (++pauses > 1) return;
    auto write = std::async(std::launch::async, [&] {
      auto g = db_->lock();
      return g->exec("INSERT INTO settings (key, value) VALUES ('k', 'v')").ok();
    });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the write waited for the cut";
    EXPECT_TRUE(write.get());
    EXPECT_EQ(page_count(*older), 0);
    older.reset();
  });
  ASSERT_TRUE(store(c).ok());
  // A single pause means the cut waited only while older was open.
  EXPECT_EQ(pauses, 1);
  const auto file = dir_.path() / db::kDatabaseFileName;
  // A missing file reads as size 0, so the log check passes whether the log was emptied or
  // removed.
  const auto bytes = [](const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? std::uintmax_t{0} : n;
  };
  // Everything the run wrote went through the log: well past the size it is cut back to.
  EXPECT_GT(bytes(file), 2 * static_cast<std::uintmax_t>(db::kWalSizeLimitBytes));
  EXPECT_EQ(bytes(file.string() + "-wal"), 0u);
  // All 60,000 link rows were stored.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM page_links"), std::vector<std::string>{std::to_string(kPages * kLinksPerPage)});
  // The write made from inside the pause hook was kept.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'k'"), std::vector<std::string>{"v"});
}

}  // namespace
}  // namespace palvin::audit
