// One transaction per finished site crawl, with statements prepared once for all pages.
#include "audit/runs/site_store.hpp"

#include "audit/runs/finding_store.hpp"
#include "audit/runs/page_scores_store.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "db/sqlite.hpp"
#include "db/statuses.hpp"

namespace palvin::audit {
namespace {

// The eighteen placeholders follow the column list; store_page binds them by number, so adding a
// column means renumbering both.
constexpr std::string_view kInsertPage =
    "INSERT INTO pages (run_id, url, requested_url, status_code, fetch_error, canonical_url, content_type, "
    "x_robots_tag, depth, response_ms, html_bytes, in_sitemap, indexable, internal_authority, internal_links, "
    "external_links, unique_internal_links, unique_external_links) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
// The three link inserts differ only in the link_type literal; OR IGNORE skips a row that would
// break a constraint of page_links instead of failing the whole transaction.
constexpr std::string_view kInsertInternalLink =
    "INSERT OR IGNORE INTO page_links (run_id, page_id, to_url, link_type) VALUES (?1, ?2, ?3, 'internal')";
constexpr std::string_view kInsertExternalLink =
    "INSERT OR IGNORE INTO page_links (run_id, page_id, to_url, link_type) VALUES (?1, ?2, ?3, 'external')";
constexpr std::string_view kInsertEntityLink =
    "INSERT OR IGNORE INTO page_links (run_id, page_id, to_url, link_type) VALUES (?1, ?2, ?3, 'entity')";
// OR REPLACE deletes any row conflicting on a uniqueness constraint and inserts the new summary in
// its place.
constexpr std::string_view kInsertEvidence = "INSERT OR REPLACE INTO run_evidence (run_id, summary) VALUES (?1, ?2)";
// The statement ends in AND and is only valid with db::run_not_ended_condition() appended; when
// that condition excludes the run, the UPDATE matches no row, which SQLite does not treat as an
// error, so the page rows still commit.
constexpr std::string_view kFinishRun =
    "UPDATE runs SET status = 'done', completed_at = datetime('now'), score_seo = ?1, score_geo = ?2, "
    "score_generative = ?3, score_aeo = ?4, score_overall = ?5 WHERE id = ?6 AND ";  // + db::run_not_ended_condition()

// An absent value stays absent; a present one is widened to the signed 64-bit type the binder
// takes.
std::optional<std::int64_t> widen(std::optional<std::uint8_t> v) {
  if (!v) return std::nullopt;
  return std::int64_t{*v};
}
std::optional<std::int64_t> widen(std::optional<std::uint16_t> v) {
  if (!v) return std::nullopt;
  return std::int64_t{*v};
}
// SQLite integers are signed 64-bit; larger counts are stored at the largest value.
std::int64_t to_sql(std::uint64_t v) {
  // For example 2^64 - 1 is stored as INT64_MAX, while 5000 is stored unchanged.
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}
std::optional<std::int64_t> to_sql(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return to_sql(*v);
}

// Runs a prepared statement once and makes it ready for the next use.
Status run_once(db::Stmt& stmt) {
  // The reset happens even when the run failed, so the statement is ready again, and the run's
  // status is what is returned.
  Status st = stmt.run();
  stmt.reset();
  return st;
}

// One statement per row kind, prepared once in prepare_all and rebound for every page, link and
// finding.
struct Statements {
  db::Stmt page, internal_link, external_link, entity_link, finding, scores;
};

// A failed prepare returns at once, and the statements already prepared are destroyed with it.
Result<Statements> prepare_all(db::WriteGuard& guard) {
  db::Connection& c = guard.conn();
  PALVIN_TRY(db::Stmt page, c.prepare(kInsertPage));
  PALVIN_TRY(db::Stmt internal_link, c.prepare(kInsertInternalLink));
  PALVIN_TRY(db::Stmt external_link, c.prepare(kInsertExternalLink));
  PALVIN_TRY(db::Stmt entity_link, c.prepare(kInsertEntityLink));
  PALVIN_TRY(db::Stmt finding, c.prepare(kInsertFindingSql));
  PALVIN_TRY(db::Stmt scores, c.prepare(kInsertPageScoresSql));
  return Statements{std::move(page),    std::move(internal_link), std::move(external_link),
                    std::move(entity_link), std::move(finding),   std::move(scores)};
}

Status insert_links(db::Stmt& stmt, std::int64_t run_id, std::int64_t page_id, const std::vector<LinkId>& ids,
                    const LinkTable& links) {
  for (const LinkId id : ids) {
    // All three parameters are rebound for each id; links.text resolves the id to the URL text
    // that is stored.
    stmt.bind(1, run_id).bind(2, page_id).bind(3, links.text(id));
    PALVIN_TRY_STATUS(run_once(stmt));
  }
  return {};
}

// i is the page's index in pages and is also its index into the authority, breakdowns and findings
// of the analysis; a missing entry means authority 0, no score row or no findings.
Status store_page(db::WriteGuard& guard, Statements& s, std::int64_t run_id, const SitePage& p, const LinkTable& links,
                  std::size_t i,
                  const SiteAnalysis& analysis, const ScoringWeights& weights, bool local_applicable) {
  db::Connection& c = guard.conn();
  const PageLinkCounts counts = page_link_counts(p);
  const auto& canonical = page_canonical_url(p);
  const std::uint8_t authority = i < analysis.authority.size() ? analysis.authority[i] : 0;
  s.page.bind(1, run_id)
      .bind(2, p.page_url().href())
      .bind(3, p.requested_url.href())
      .bind(4, widen(p.status))
      .bind(5, p.fetch_error)
      .bind(6, canonical ? std::optional<std::string_view>(canonical->href()) : std::nullopt)
      .bind(7, p.content_type)
      .bind(8, p.x_robots_tag)
      .bind(9, std::int64_t{p.depth})
      .bind(10, to_sql(p.response_ms))
      .bind(11, to_sql(p.html_bytes))
      .bind(12, p.in_sitemap)
      .bind(13, page_is_indexable(p))
      .bind(14, static_cast<double>(authority))
      .bind(15, to_sql(counts.internal_links))
      .bind(16, to_sql(counts.external_links))
      .bind(17, to_sql(counts.unique_internal_links))
      .bind(18, to_sql(counts.unique_external_links));
  PALVIN_TRY_STATUS(run_once(s.page));
  // The row id must be read straight after the page insert, before any other insert on the
  // connection changes it; the score, link and finding rows all hang off it.
  const std::int64_t page_id = c.last_insert_rowid();

  // A page without a breakdown, such as one that was not analysed, gets no score row.
  if (i < analysis.breakdowns.size() && analysis.breakdowns[i]) {
    const PageBreakdown& b = *analysis.breakdowns[i];
    PALVIN_TRY_STATUS(insert_page_scores(s.scores, page_id, compute_page_scores(b, weights, local_applicable), b));
  }
  // Link rows come only from a parsed document; a page without one stores only its page row.
  if (p.document) {
    const DocumentFacts& d = *p.document;
    PALVIN_TRY_STATUS(insert_links(s.internal_link, run_id, page_id, d.internal_links, links));
    PALVIN_TRY_STATUS(insert_links(s.external_link, run_id, page_id, d.external_links, links));
    PALVIN_TRY_STATUS(insert_links(s.entity_link, run_id, page_id, d.entity_links, links));
  }
  if (i < analysis.findings.size()) {
    for (const Finding& f : analysis.findings[i]) {
      bind_finding(s.finding, run_id, page_id, f);
      PALVIN_TRY_STATUS(run_once(s.finding));
    }
  }
  return {};
}

// The run's rows, its evidence and its end in one transaction.
Status write_site_crawl(db::DbState& db, std::int64_t run_id, const std::vector<SitePage>& pages,
                        const LinkTable& links, const SiteAnalysis& analysis, const ScoringWeights& weights,
                        bool local_applicable, std::string_view evidence_json) {
  // tx is declared after guard and so destroyed before it: an early return ends the transaction
  // while the writer's lock is still held.
  db::WriteGuard guard = db.lock();
  db::Connection& c = guard.conn();
  PALVIN_TRY(db::Transaction tx, db::Transaction::begin(c));
  {
    PALVIN_TRY(Statements s, prepare_all(guard));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      PALVIN_TRY_STATUS(store_page(guard, s, run_id, pages[i], links, i, analysis, weights, local_applicable));
    }
  }  // statements are finalised before the commit

  // The evidence statement is prepared only after the page statements have gone out of scope.
  PALVIN_TRY(db::Stmt evidence, c.prepare(kInsertEvidence));
  evidence.bind(1, run_id).bind(2, evidence_json);
  PALVIN_TRY_STATUS(evidence.run());

  const Scores& sc = analysis.scores;
  PALVIN_TRY(db::Stmt finish, c.prepare(std::string(kFinishRun) + db::run_not_ended_condition()));
  // score_geo takes the local score and score_generative the generative one, both optional and so
  // possibly NULL.
  finish.bind(1, std::int64_t{sc.seo})
      .bind(2, widen(sc.local))
      .bind(3, widen(sc.generative))
      .bind(4, std::int64_t{sc.aeo})
      .bind(5, std::int64_t{sc.overall})
      .bind(6, run_id);
  PALVIN_TRY_STATUS(finish.run());
  // Nothing of the run is visible to readers until this commit succeeds.
  return tx.commit();
}

}  // namespace

Status store_site_crawl(db::DbState& db, std::int64_t run_id, const std::vector<SitePage>& pages,
                        const LinkTable& links, const SiteAnalysis& analysis, const ScoringWeights& weights, bool local_applicable,
                        std::string_view evidence_json) {
  // A failed write returns here, so the log is cut only after a committed run.
  PALVIN_TRY_STATUS(write_site_crawl(db, run_id, pages, links, analysis, weights, local_applicable, evidence_json));
  // A large run leaves a log of its own size behind; moving it into the file now gives the
  // space back, with the writer free again: other writes go on while the cut waits for reads
  // of older commits. A log that is not cut loses nothing (cut_wal logs it), and the writer
  // cuts it to the size limit when it next starts the log over.
  (void)db.cut_wal();
  return {};
}

}  // namespace palvin::audit
