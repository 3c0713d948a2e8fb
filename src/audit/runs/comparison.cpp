// Run comparison: score and page deltas and the finding codes that appeared or went away.
#include "audit/runs/comparison.hpp"

#include <algorithm>

#include "audit/runs/json_optional.hpp"
#include "audit/runs/row_read.hpp"
#include "audit/runs/run_reads.hpp"
#include "audit/runs/wire_narrowing.hpp"
#include "core/json_write.hpp"

namespace palvin::audit {
namespace {

// There is no delta when either side is absent; otherwise it is current minus baseline, so 72 and
// 80 give -8, and any difference of two 0..100 values fits int16.
std::optional<std::int16_t> delta(const std::optional<std::uint8_t>& a, const std::optional<std::uint8_t>& b) {
  if (!a || !b) return std::nullopt;
  return static_cast<std::int16_t>(int{*a} - int{*b});
}

// The five score columns starting at `first` and the local flag at `local_col`.
Result<std::optional<Scores>> read_scores(const db::Stmt& stmt, int local_col, int first) {
  // The reader's state is checked once through r.ok(), after all six columns have been read.
  RowReader r(stmt);
  bool local = r.i64(local_col) != 0;
  auto seo = r.opt_i64(first);
  auto geo = r.opt_i64(first + 1);
  auto generative = r.opt_i64(first + 2);
  auto aeo = r.opt_i64(first + 3);
  auto overall = r.opt_i64(first + 4);
  if (!r.ok()) return r.error();
  // build_run_scores decides from the raw columns whether the run has scores; an empty result
  // makes compare_run return no comparison.
  return build_run_scores(seo, geo, generative, aeo, overall, local);
}

std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  // set_difference needs both ranges sorted, which std::set provides, and the output keeps that
  // order.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;  // std::set<std::string> orders by plain byte comparison
}

}  // namespace

ScoreDelta score_delta(const Scores& current, const Scores& baseline) {
  ScoreDelta d;
  // Each pillar is widened to int before subtracting; the range -100..100 fits the int16 field.
  d.seo = static_cast<std::int16_t>(int{current.seo} - int{baseline.seo});
  d.local = delta(current.local, baseline.local);
  d.generative = delta(current.generative, baseline.generative);
  d.aeo = static_cast<std::int16_t>(int{current.aeo} - int{baseline.aeo});
  d.overall = static_cast<std::int16_t>(int{current.overall} - int{baseline.overall});
  return d;
}

Result<std::set<std::string>> distinct_finding_codes(db::ReadAccess& guard, std::int64_t run_id) {
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto stmt, conn.prepare("SELECT DISTINCT code FROM findings WHERE run_id = ?1"));
  stmt.bind(1, run_id);
  std::set<std::string> codes;
  for (;;) {
    auto row = stmt.step();
    // A failing step ends the loop as if the rows had run out, so the codes read before it are
    // still returned.
    if (!row.ok() || !*row) break;
    RowReader r(stmt);
    std::string code = r.text(0);
    // A code that cannot be read is skipped instead of failing the comparison.
    if (r.ok()) codes.insert(std::move(code));
  }
  return codes;
}

Result<std::int64_t> count_run_pages(db::ReadAccess& guard, std::int64_t run_id) {
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto stmt, conn.prepare("SELECT COUNT(*) FROM pages WHERE run_id = ?1"));
  stmt.bind(1, run_id);
  // COUNT(*) without GROUP BY yields exactly one row.
  PALVIN_TRY_STATUS(stmt.step_row());
  return stmt.int64(0);
}

Result<std::optional<Comparison>> compare_run(db::DbState& db, std::int64_t run_id) {
  auto guard = db.read();
  db::Connection& conn = guard.conn();

  std::int64_t target_id = 0;
  Scores current;
  {
    PALVIN_TRY(auto stmt, conn.prepare("SELECT target_id, local_applicable, score_seo, score_geo, score_generative, "
                                       "score_aeo, score_overall FROM runs WHERE id = ?1 AND status = 'done'"));
    stmt.bind(1, run_id);
    PALVIN_TRY(bool row, stmt.step());
    if (!row) return std::optional<Comparison>();
    RowReader r(stmt);
    target_id = r.i64(0);
    if (!r.ok()) return r.error();
    // The local flag is in column 1 and the five scores are in columns 2 to 6.
    PALVIN_TRY(auto scores, read_scores(stmt, 1, 2));
    if (!scores) return std::optional<Comparison>();
    current = *scores;
  }

  Comparison c;
  Scores baseline;
  {
    PALVIN_TRY(auto stmt, conn.prepare("SELECT id, created_at, local_applicable, score_seo, score_geo, "
                                       "score_generative, score_aeo, score_overall FROM runs "
                                       "WHERE target_id = ?1 AND status = 'done' AND id < ?2 ORDER BY id DESC LIMIT 1"));
    stmt.bind(1, target_id).bind(2, run_id);
    PALVIN_TRY(bool row, stmt.step());
    if (!row) return std::optional<Comparison>();
    RowReader r(stmt);
    c.baseline_run_id = r.i64(0);
    c.baseline_created_at = r.text(1);
    if (!r.ok()) return r.error();
    // Here id and created_at come first, so the flag moves to column 2 and the scores to columns 3
    // to 7.
    PALVIN_TRY(auto scores, read_scores(stmt, 2, 3));
    // If that nearest earlier run has no scores, no older run is tried.
    if (!scores) return std::optional<Comparison>();
    baseline = *scores;
  }

  PALVIN_TRY(auto current_codes, distinct_finding_codes(guard, run_id));
  PALVIN_TRY(auto baseline_codes, distinct_finding_codes(guard, c.baseline_run_id));
  // Codes present now but absent from the baseline are new, and the reverse difference gives the
  // resolved codes; codes are compared per run, not per page.
  c.new_findings = difference(current_codes, baseline_codes);
  c.resolved_findings = difference(baseline_codes, current_codes);

  PALVIN_TRY(std::int64_t current_pages, count_run_pages(guard, run_id));
  PALVIN_TRY(std::int64_t baseline_pages, count_run_pages(guard, c.baseline_run_id));
  c.score_delta = score_delta(current, baseline);
  // The page delta passes through clamp_i32 to fit the int32 field.
  c.pages_delta = clamp_i32(current_pages - baseline_pages);
  return std::optional<Comparison>(std::move(c));
}

std::string comparison_json(const std::optional<Comparison>& c) {
  // With no comparison the JSON text is the literal null.
  if (!c) return "null";
  JsonWriter w;
  w.begin_object();
  w.key("baseline_run_id").int64(c->baseline_run_id);
  w.key("baseline_created_at").string(c->baseline_created_at);
  w.key("score_delta").begin_object();
  w.key("seo").int64(c->score_delta.seo);
  w.key("local");
  // The local and generative deltas are written as null when either run lacked that pillar.
  write_optional_integer(w, c->score_delta.local);
  w.key("generative");
  write_optional_integer(w, c->score_delta.generative);
  w.key("aeo").int64(c->score_delta.aeo);
  w.key("overall").int64(c->score_delta.overall);
  w.end_object();
  w.key("pages_delta").int64(c->pages_delta);
  w.key("new_findings").begin_array();
  for (const auto& code : c->new_findings) w.string(code);
  w.end_array();
  w.key("resolved_findings").begin_array();
  for (const auto& code : c->resolved_findings) w.string(code);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace palvin::audit
