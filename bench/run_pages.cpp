// get_run_pages over a stored run of 1,000 scored pages with findings.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "audit/runs/run_pages.hpp"
#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int kPages = 1000;

// Owns a fresh temporary database filled with one run; `db` is declared after `dir`, so it is
// destroyed first, before its directory goes away.
struct StoredRun {
  palvin::testing::TempDir dir;
  std::unique_ptr<palvin::db::DbState> db;
  std::int64_t run_id = 0;

  // Any failure to open or fill throws, which stops the benchmark before it measures anything.
  StoredRun() {
    auto r = palvin::db::open_database(dir.path());
    if (!r.ok()) throw std::runtime_error(r.error().display());
    db = std::move(r).value();
    auto g = db->lock();
    auto& c = g.conn();
    auto must = [&](const std::string& sql) {
      auto st = c.exec(sql);
      if (!st.ok()) throw std::runtime_error(st.error().text());
    };
    // One transaction around all the inserts, so they commit together at COMMIT; the database lock
    // stays held for the whole fill.
    must("BEGIN");
    must("INSERT INTO targets (root_url) VALUES ('https://bench.test/')");
    // The page and finding inserts below write run_id 1 and target_id 1 as literals, so they rely
    // on a fresh database giving this target and this run the id 1.
    must("INSERT INTO runs (target_id, mode, status) VALUES (1, '{\"SiteCrawl\":{\"max_pages\":1000}}', 'done')");
    run_id = c.last_insert_rowid();
    const std::string n = std::to_string(kPages);
    // The recursive CTE yields i = 1..1000, one page each; every 50th page (i = 50, 100, ...) gets
    // status 404, so 20 pages are 404 and 980 are 200.
    must("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") "
         "INSERT INTO pages (run_id, url, requested_url, status_code, canonical_url, content_type, depth, "
         "response_ms, html_bytes, in_sitemap, indexable, internal_authority, internal_links, external_links, "
         "unique_internal_links, unique_external_links) "
         "SELECT 1, 'https://bench.test/section-' || (i % 37) || '/page-' || i, 'https://bench.test/page-' || i, "
         "CASE WHEN i % 50 = 0 THEN 404 ELSE 200 END, 'https://bench.test/page-' || i, 'text/html; charset=utf-8', "
         "i % 6, 100 + i, 20000 + i, i % 2, 1, (i % 1000) / 10.0, 40, 7, 35, 6 FROM n");
    // Only the 980 pages with status 200 get a score row.
    must("INSERT INTO page_scores (page_id, score_seo, score_local, score_generative, score_aeo, score_overall, "
         "seo_technical, seo_on_page, seo_content, local_nap, local_schema, local_relevance, "
         "generative_extractability, generative_entity_clarity, generative_source_quality, aeo_schema, "
         "aeo_answer_patterns, aeo_entity_coverage) "
         "SELECT id, 70, 50, 60, 65, id % 101, 80, 75, 65, 20, 20, 25, 60, 45, 50, 20, 25, 65 FROM pages "
         "WHERE status_code = 200");
    // Twelve findings per page, a mix of severities.
    must("WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 12) "
         "INSERT INTO findings (run_id, page_id, category, severity, code, title, detail, recommendation, evidence) "
         "SELECT 1, p.id, 'Seo', CASE WHEN k.j % 4 = 0 THEN 'Critical' WHEN k.j % 2 = 0 THEN 'Warning' ELSE 'Info' END, "
         "'CODE_' || k.j, 'Title', 'Detail text of the finding', 'Recommendation', NULL FROM pages p, k");
    must("COMMIT");
  }
};

void BM_GetRunPages1000(benchmark::State& state) {
  // Static, so the database is built on the first call only and its cost stays outside the
  // timings; each benchmark function builds its own copy.
  static StoredRun stored;
  for (auto _ : state) {
    auto pages = palvin::audit::read_run_pages(*stored.db, stored.run_id);
    // Stops the run rather than timing a wrong or partial answer.
    if (!pages.ok() || pages->pages.size() != kPages) {
      state.SkipWithError("unexpected answer");
      break;
    }
    std::string json = palvin::audit::run_pages_json(*pages);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_GetRunPages1000)->Unit(benchmark::kMillisecond);

// The two halves of the call: reading and converting the rows, and writing the JSON.
void BM_ReadRunPages1000(benchmark::State& state) {
  static StoredRun stored;
  for (auto _ : state) {
    auto pages = palvin::audit::read_run_pages(*stored.db, stored.run_id);
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_ReadRunPages1000)->Unit(benchmark::kMillisecond);

void BM_RunPagesJson1000(benchmark::State& state) {
  static StoredRun stored;
  // Read once, outside the loop, so only the JSON writing is timed.
  static auto pages = palvin::audit::read_run_pages(*stored.db, stored.run_id);
  for (auto _ : state) {
    std::string json = palvin::audit::run_pages_json(*pages);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_RunPagesJson1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
