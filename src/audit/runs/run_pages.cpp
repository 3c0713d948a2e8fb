// Run page inventory: the grouped page query, the conversion of its rows and the summary.
#include "audit/runs/run_pages.hpp"

#include <algorithm>

#include "audit/runs/json_optional.hpp"
#include "audit/runs/row_read.hpp"
#include "audit/runs/run_reads.hpp"
#include "audit/runs/wire_narrowing.hpp"

namespace palvin::audit {
namespace {

// The finding counts are aggregated per page by the database in a grouped sub-select of the
// run's findings (through the (run_id, page_id) index), so the outer rows are never grouped.
constexpr const char* kPageQuery =
    "SELECT p.id, p.run_id, p.url, p.requested_url, p.status_code, p.fetch_error, p.canonical_url, p.content_type, "
    "p.x_robots_tag, p.depth, p.response_ms, p.html_bytes, p.in_sitemap, p.indexable, p.internal_authority, "
    "p.internal_links, p.external_links, p.unique_internal_links, p.unique_external_links, "
    "ps.page_id, ps.score_seo, ps.score_local, ps.score_generative, ps.score_aeo, ps.score_overall, "
    "ps.seo_technical, ps.seo_on_page, ps.seo_content, ps.local_nap, ps.local_schema, ps.local_relevance, "
    "ps.generative_extractability, ps.generative_entity_clarity, ps.generative_source_quality, "
    "ps.aeo_schema, ps.aeo_answer_patterns, ps.aeo_entity_coverage, "
    "COALESCE(fc.finding_count, 0), COALESCE(fc.critical, 0), COALESCE(fc.warning, 0) "
    "FROM pages p "
    "LEFT JOIN page_scores ps ON ps.page_id = p.id "
    "LEFT JOIN (SELECT page_id, COUNT(id) AS finding_count, "
    "SUM(CASE WHEN severity = 'Critical' THEN 1 ELSE 0 END) AS critical, "
    "SUM(CASE WHEN severity = 'Warning' THEN 1 ELSE 0 END) AS warning "
    "FROM findings WHERE run_id = ?1 GROUP BY page_id) fc ON fc.page_id = p.id "
    "WHERE p.run_id = ?1 ORDER BY p.url, p.id";

// A NULL score column stays absent; a present one is narrowed with score_u8.
std::optional<std::uint8_t> opt_score(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return score_u8(*v);
}

// Applies the narrowing only to a present value. For example, a NULL status_code stays
// std::nullopt rather than turning into a converted 0.
template <class T, class F>
std::optional<T> map_opt(const std::optional<std::int64_t>& v, F f) {
  if (!v) return std::nullopt;
  return f(*v);
}

// The column indexes follow kPageQuery's select list: 0 to 18 come from pages, 19 to 36 from
// page_scores, and 37 to 39 are the finding counts. Every column is read before the error check,
// so after the first bad column the later reads give neutral values and the row fails with that
// first error.
Result<Page> read_page_row(const db::Stmt& stmt) {
  RowReader r(stmt);
  Page p;
  p.id = r.i64(0);
  p.run_id = r.i64(1);
  p.url = r.text(2);
  p.requested_url = r.opt_text(3);
  p.status_code = map_opt<std::uint16_t>(r.opt_i64(4), clamp_u16);
  p.fetch_error = r.opt_text(5);
  p.canonical_url = r.opt_text(6);
  p.content_type = r.opt_text(7);
  p.x_robots_tag = r.opt_text(8);
  p.depth = clamp_u32(r.i64(9));
  p.response_ms = map_opt<std::uint64_t>(r.opt_i64(10), non_negative_u64);
  p.html_bytes = map_opt<std::uint64_t>(r.opt_i64(11), non_negative_u64);
  p.in_sitemap = r.i64(12) != 0;
  p.indexable = r.i64(13) != 0;
  p.internal_authority = authority_u8(r.real(14));
  p.internal_links = clamp_u32(r.i64(15));
  p.external_links = clamp_u32(r.i64(16));
  p.unique_internal_links = clamp_u32(r.i64(17));
  p.unique_external_links = clamp_u32(r.i64(18));
  // ps.page_id is NULL only when the LEFT JOIN found no page_scores row. Then scores and breakdown
  // stay absent, and the summary treats the page as unscored.
  if (r.opt_i64(19)) {
    Scores s;
    s.seo = score_u8(r.i64(20));
    s.local = opt_score(r.opt_i64(21));
    s.generative = opt_score(r.opt_i64(22));
    s.aeo = score_u8(r.i64(23));
    s.overall = score_u8(r.i64(24));
    PageBreakdown b;
    b.seo_technical = score_u8(r.i64(25));
    b.seo_on_page = score_u8(r.i64(26));
    b.seo_content = score_u8(r.i64(27));
    b.local_nap = opt_score(r.opt_i64(28));
    b.local_schema = opt_score(r.opt_i64(29));
    b.local_relevance = opt_score(r.opt_i64(30));
    b.generative_extractability = score_u8(r.i64(31));
    b.generative_entity_clarity = score_u8(r.i64(32));
    b.generative_source_quality = score_u8(r.i64(33));
    b.aeo_schema = opt_score(r.opt_i64(34));
    b.aeo_answer_patterns = opt_score(r.opt_i64(35));
    b.aeo_entity_coverage = opt_score(r.opt_i64(36));
    p.scores = s;
    p.breakdown = b;
  }
  // The query's COALESCE turns a page without findings into 0, so these required reads do not fail
  // on it.
  p.finding_count = clamp_u32(r.i64(37));
  p.critical_findings = clamp_u32(r.i64(38));
  p.warning_findings = clamp_u32(r.i64(39));
  if (!r.ok()) return r.error();
  return p;
}

// Caps the count at 4294967295 instead of letting it wrap when narrowed to 32 bits.
std::uint32_t saturating_count(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, 4294967295u));
}

}  // namespace

// A single pass over the pages builds the counts. A page is unavailable when it has a fetch error,
// has no status, or has a status of 400 or more. It needs attention when it has a critical finding
// or an overall score below kAttentionBelow. A page can be counted in both. An empty list gives
// all-zero counts, no median and no page ids.
PageSummary run_pages_summary(const std::vector<Page>& pages, bool run_done) {
  PageSummary s;
  std::size_t scored = 0, unavailable = 0, attention = 0;
  bool fetched_ok = false;
  std::vector<std::pair<std::int64_t, std::uint8_t>> overall;
  for (const auto& p : pages) {
    if (p.scores) {
      ++scored;
      overall.emplace_back(p.id, p.scores->overall);
    }
    if (p.fetch_error || !p.status_code || *p.status_code >= 400) ++unavailable;
    if (p.critical_findings > 0 || (p.scores && p.scores->overall < kAttentionBelow)) ++attention;
    // A page counts as fetched only with no fetch error and a status from 200 to 399, so a 3xx
    // response counts as fetched.
    if (!p.fetch_error && p.status_code && *p.status_code >= 200 && *p.status_code <= 399) fetched_ok = true;
  }
  s.total_pages = saturating_count(pages.size());
  s.scored_pages = saturating_count(scored);
  s.unavailable_pages = saturating_count(unavailable);
  s.pages_needing_attention = saturating_count(attention);
  // For example, a done run whose only page returned 200 but has no page_scores row asks for a
  // rerun. A run that is not done never does.
  s.requires_rerun = run_done && scored == 0 && fetched_ok;
  if (overall.empty()) return s;
  // The sort is stable, so pages with equal scores keep query order (url, then id). With two pages
  // at the lowest score, the weakest is the first of them in url order. With ties at the top, the
  // strongest is the last of them.
  std::stable_sort(overall.begin(), overall.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::size_t n = overall.size();
  // With an odd count the median is the middle score. With an even count it is the mean of the two
  // middle scores rounded down, taken as unsigned before halving: 70 and 75 give 72.
  if (n % 2 == 1) {
    s.median_overall = overall[n / 2].second;
  } else {
    s.median_overall = static_cast<std::uint8_t>((unsigned{overall[n / 2 - 1].second} + overall[n / 2].second) / 2);
  }
  s.weakest_page_id = overall.front().first;
  s.strongest_page_id = overall.back().first;
  return s;
}

// The status read and the page query run under one read guard. The summary is built only after
// that guard is released.
Result<RunPages> read_run_pages(db::DbState& db, std::int64_t run_id) {
  RunPages out;
  bool done = false;
  {
    auto guard = db.read();
    db::Connection& conn = guard.conn();
    PALVIN_TRY_STATUS(ensure_run_exists(guard, run_id));
    {
      PALVIN_TRY(auto stmt, conn.prepare("SELECT status FROM runs WHERE id = ?1"));
      stmt.bind(1, run_id);
      PALVIN_TRY(bool row, stmt.step());
      if (!row) return AppError::audit_not_found();
      RowReader r(stmt);
      std::string status = r.text(0);
      if (!r.ok()) return r.error();
      // Only the exact text "done" counts. Any other status, including one that parses to
      // something else, leaves requires_rerun false.
      done = status == "done";
    }
    PALVIN_TRY(auto stmt, conn.prepare(kPageQuery));
    stmt.bind(1, run_id);
    for (;;) {
      PALVIN_TRY(bool row, stmt.step());
      if (!row) break;
      // A single unreadable row fails the whole read, and the pages already collected are dropped.
      PALVIN_TRY(Page p, read_page_row(stmt));
      out.pages.push_back(std::move(p));
    }
  }
  out.summary = run_pages_summary(out.pages, done);
  return out;
}

void write_page_json(JsonWriter& w, const Page& p) {
  w.begin_object();
  w.key("id").int64(p.id);
  w.key("run_id").int64(p.run_id);
  w.key("url").string(p.url);
  w.key("requested_url").opt_string(p.requested_url);
  w.key("status_code");
  write_optional_integer(w, p.status_code);
  w.key("fetch_error").opt_string(p.fetch_error);
  w.key("canonical_url").opt_string(p.canonical_url);
  w.key("content_type").opt_string(p.content_type);
  w.key("x_robots_tag").opt_string(p.x_robots_tag);
  w.key("depth").uint64(p.depth);
  w.key("response_ms").opt_uint64(p.response_ms);
  w.key("html_bytes").opt_uint64(p.html_bytes);
  w.key("in_sitemap").boolean(p.in_sitemap);
  w.key("indexable").boolean(p.indexable);
  w.key("internal_authority").uint64(p.internal_authority);
  w.key("internal_links").uint64(p.internal_links);
  w.key("external_links").uint64(p.external_links);
  w.key("unique_internal_links").uint64(p.unique_internal_links);
  w.key("unique_external_links").uint64(p.unique_external_links);
  w.key("scores");
  write_optional(w, p.scores, write_scores_json);
  w.key("breakdown");
  write_optional(w, p.breakdown, write_breakdown_json);
  w.key("finding_count").uint64(p.finding_count);
  w.key("critical_findings").uint64(p.critical_findings);
  w.key("warning_findings").uint64(p.warning_findings);
  w.end_object();
}

void write_page_summary_json(JsonWriter& w, const PageSummary& s) {
  w.begin_object();
  w.key("total_pages").uint64(s.total_pages);
  w.key("scored_pages").uint64(s.scored_pages);
  w.key("unavailable_pages").uint64(s.unavailable_pages);
  w.key("pages_needing_attention").uint64(s.pages_needing_attention);
  w.key("median_overall");
  write_optional_integer(w, s.median_overall);
  w.key("strongest_page_id").opt_int64(s.strongest_page_id);
  w.key("weakest_page_id").opt_int64(s.weakest_page_id);
  w.key("requires_rerun").boolean(s.requires_rerun);
  w.end_object();
}

std::string run_pages_json(const RunPages& pages) {
  // Each page is written on its own and appended to one buffer sized from the first page,
  // so a long list is not copied again and again as it grows.
  std::string out = "{\"pages\":[";
  for (std::size_t i = 0; i < pages.pages.size(); ++i) {
    JsonWriter w;
    write_page_json(w, pages.pages[i]);
    // The reserve happens once, after the first page is written: its length plus 64 bytes, times
    // the page count, plus 512 for the summary. For example, a 900-byte first page among 100 pages
    // reserves (900 + 64) × 100 + 512 = 96,912 bytes beyond the opening text.
    if (i == 0) out.reserve(out.size() + (w.str().size() + 64) * pages.pages.size() + 512);
    if (i > 0) out += ',';
    out += w.str();
  }
  out += "],\"summary\":";
  JsonWriter summary;
  write_page_summary_json(summary, pages.summary);
  out += summary.str();
  out += '}';
  return out;
}

}  // namespace palvin::audit
