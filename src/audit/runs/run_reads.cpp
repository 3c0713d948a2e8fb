// Run, finding and evidence reads.
#include "audit/runs/run_reads.hpp"

#include "audit/runs/json_optional.hpp"
#include "audit/runs/row_read.hpp"
#include "audit/runs/wire_narrowing.hpp"

namespace palvin::audit {
namespace {

// Columns from target_id on, shared by the single and the list read of a run.
constexpr const char* kRunColumns =
    "r.target_id, r.mode, r.status, r.local_applicable, r.created_at, r.completed_at, r.score_seo, r.score_geo, "
    "r.score_generative, r.score_aeo, r.score_overall, t.root_url";

// The raw columns of a run row, before the mode text is read.
struct RunRow {
  // The mode is kept as text so that each caller decides what a bad mode means: read_run fails on
  // it, while read_runs falls back to a single-page mode.
  Run run;
  std::string mode_text;
};

// Reads the run columns starting at `first` (target_id).
Result<RunRow> read_run_row(const db::Stmt& stmt, int first) {
  RowReader r(stmt);
  RunRow row;
  // `first` is 0 for read_run and 1 for read_runs, whose column 0 is r.id. The score offsets 6 to
  // 10 are seo, geo, generative, aeo and overall, and build_run_scores uses geo as the local
  // pillar.
  row.run.target_id = r.i64(first);
  row.mode_text = r.text(first + 1);
  std::string status = r.text(first + 2);
  std::int64_t local = r.i64(first + 3);
  row.run.created_at = r.text(first + 4);
  row.run.completed_at = r.opt_text(first + 5);
  auto seo = r.opt_i64(first + 6);
  auto geo = r.opt_i64(first + 7);
  auto generative = r.opt_i64(first + 8);
  auto aeo = r.opt_i64(first + 9);
  auto overall = r.opt_i64(first + 10);
  row.run.target_url = r.text(first + 11);
  // All twelve columns are read before this check, so the reported error names the first bad
  // column.
  if (!r.ok()) return r.error();
  row.run.local_applicable = local != 0;
  row.run.status = parse_run_status(status);
  row.run.scores = build_run_scores(seo, geo, generative, aeo, overall, row.run.local_applicable);
  return row;
}

// The indexes follow kFindingQuery. page_url comes from the joined pages row, so a finding whose
// page row is missing never appears.
Result<StoredFinding> read_finding_row(const db::Stmt& stmt) {
  RowReader r(stmt);
  StoredFinding f;
  f.id = r.i64(0);
  f.run_id = r.i64(1);
  f.page_url = r.text(2);
  std::string category = r.text(3);
  std::string severity = r.text(4);
  f.finding.code = r.text(5);
  f.finding.title = r.text(6);
  f.finding.detail = r.text(7);
  f.finding.recommendation = r.text(8);
  f.finding.evidence = r.opt_text(9);
  if (!r.ok()) return r.error();
  f.finding.category = parse_finding_category(category);
  f.finding.severity = parse_finding_severity(severity);
  return f;
}

// The text ends in a space so that a WHERE clause can be appended directly; kFindingOrder begins
// with a space for the same reason.
constexpr const char* kFindingQuery =
    "SELECT f.id, f.run_id, p.url, f.category, f.severity, f.code, f.title, f.detail, f.recommendation, f.evidence "
    "FROM findings f JOIN pages p ON p.id = f.page_id ";
// Critical findings come first, then Warning, then any other severity, with ties ordered by
// ascending id.
constexpr const char* kFindingOrder =
    " ORDER BY CASE f.severity WHEN 'Critical' THEN 0 WHEN 'Warning' THEN 1 ELSE 2 END, f.id ASC";

}  // namespace

void write_run_json(JsonWriter& w, const Run& run) {
  w.begin_object();
  w.key("id").int64(run.id);
  w.key("target_id").int64(run.target_id);
  w.key("target_url").string(run.target_url);
  w.key("mode");
  write_audit_mode(w, run.mode);
  w.key("local_applicable").boolean(run.local_applicable);
  w.key("status");
  write_run_status(w, run.status);
  w.key("created_at").string(run.created_at);
  w.key("completed_at").opt_string(run.completed_at);
  w.key("scores");
  write_optional(w, run.scores, write_scores_json);
  w.end_object();
}

std::string run_json(const Run& run) {
  JsonWriter w;
  write_run_json(w, run);
  return w.take();
}

std::string runs_json(const std::vector<Run>& runs) {
  JsonWriter w;
  w.begin_array();
  for (const auto& r : runs) write_run_json(w, r);
  w.end_array();
  return w.take();
}

// Scores exist only when seo, aeo and overall are all stored; otherwise the run has no scores at
// all. A stored local score is kept only when local_applicable is true. The generative score is
// kept whenever it is present.
std::optional<Scores> build_run_scores(std::optional<std::int64_t> seo, std::optional<std::int64_t> local,
                                       std::optional<std::int64_t> generative, std::optional<std::int64_t> aeo,
                                       std::optional<std::int64_t> overall, bool local_applicable) {
  if (!seo || !aeo || !overall) return std::nullopt;
  Scores s;
  s.seo = score_u8(*seo);
  s.aeo = score_u8(*aeo);
  s.overall = score_u8(*overall);
  if (local_applicable && local) s.local = score_u8(*local);
  if (generative) s.generative = score_u8(*generative);
  return s;
}

// A missing id gives AuditNotFound. A failing prepare or step returns its own error instead.
Status ensure_run_exists(db::ReadAccess& guard, std::int64_t run_id) {
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto stmt, conn.prepare("SELECT id FROM runs WHERE id = ?1"));
  stmt.bind(1, run_id);
  PALVIN_TRY(bool row, stmt.step());
  if (!row) return AppError::audit_not_found();
  return {};
}

// After the existence check, any failure of the joined read gives AuditNotFound. That covers the
// prepare, the step, a bad column type, and a run whose target row is missing from the join. Only
// a mode that does not parse keeps its own error.
Result<Run> read_run(db::DbState& db, std::int64_t run_id) {
  auto guard = db.read();
  PALVIN_TRY_STATUS(ensure_run_exists(guard, run_id));
  auto stmt = guard->prepare(std::string("SELECT ") + kRunColumns +
                             " FROM runs r JOIN targets t ON r.target_id = t.id WHERE r.id = ?1");
  if (!stmt.ok()) return AppError::audit_not_found();
  stmt->bind(1, run_id);
  auto has_row = stmt->step();
  if (!has_row.ok() || !*has_row) return AppError::audit_not_found();
  auto row = read_run_row(*stmt, 0);
  if (!row.ok()) return AppError::audit_not_found();
  PALVIN_TRY(row->run.mode, parse_audit_mode(row->mode_text));
  row->run.id = run_id;
  return std::move(row->run);
}

// With no target_id, the ?1 IS NULL test matches every target. The newest 250 runs by id are
// listed. A failing step ends the list, and what was read so far is still returned as success.
Result<std::vector<Run>> read_runs(db::DbState& db, std::optional<std::int64_t> target_id) {
  auto guard = db.read();
  PALVIN_TRY(auto stmt, guard->prepare(std::string("SELECT r.id, ") + kRunColumns +
                                       " FROM runs r JOIN targets t ON r.target_id = t.id"
                                       " WHERE (?1 IS NULL OR r.target_id = ?1) ORDER BY r.id DESC LIMIT 250"));
  stmt.bind(1, target_id);
  std::vector<Run> runs;
  for (;;) {
    auto has_row = stmt.step();
    if (!has_row.ok() || !*has_row) break;  // a failing step ends the list
    RowReader id_reader(stmt);
    std::int64_t id = id_reader.i64(0);
    auto row = read_run_row(stmt, 1);
    if (!id_reader.ok() || !row.ok()) continue;  // unreadable rows are left out
    // An unparsable mode becomes SingleUrlMode, so the run still appears in the list.
    auto mode = parse_audit_mode(row->mode_text);
    row->run.mode = mode.ok() ? std::move(mode).value() : AuditMode(SingleUrlMode{});
    row->run.id = id;
    runs.push_back(std::move(row->run));
  }
  return runs;
}

// Like read_runs, a failing step ends the list and an unreadable finding is silently left out, so
// the call succeeds with the findings it could read.
Result<std::vector<StoredFinding>> read_findings(db::DbState& db, std::int64_t run_id) {
  auto guard = db.read();
  PALVIN_TRY_STATUS(ensure_run_exists(guard, run_id));
  PALVIN_TRY(auto stmt, guard->prepare(std::string(kFindingQuery) + "WHERE f.run_id = ?1" + kFindingOrder));
  stmt.bind(1, run_id);
  std::vector<StoredFinding> out;
  for (;;) {
    auto has_row = stmt.step();
    if (!has_row.ok() || !*has_row) break;
    auto f = read_finding_row(stmt);
    if (f.ok()) out.push_back(std::move(f).value());
  }
  return out;
}

// Unlike read_findings, any failing step or row fails the whole call. The p.run_id test keeps only
// pages of this run, so a page id from another run gives an empty list rather than an error.
Result<std::vector<StoredFinding>> read_page_findings(db::DbState& db, std::int64_t run_id, std::int64_t page_id) {
  auto guard = db.read();
  PALVIN_TRY_STATUS(ensure_run_exists(guard, run_id));
  PALVIN_TRY(auto stmt, guard->prepare(std::string(kFindingQuery) +
                                       "WHERE f.run_id = ?1 AND f.page_id = ?2 AND p.run_id = ?1" + kFindingOrder));
  stmt.bind(1, run_id).bind(2, page_id);
  std::vector<StoredFinding> out;
  for (;;) {
    PALVIN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    PALVIN_TRY(auto f, read_finding_row(stmt));
    out.push_back(std::move(f));
  }
  return out;
}

// With no run_evidence row, summary stays absent and parse_run_evidence decides the result. The
// parse runs after the read guard is released.
Result<std::optional<RunEvidence>> read_run_evidence(db::DbState& db, std::int64_t run_id) {
  std::optional<std::string> summary;
  {
    auto guard = db.read();
    PALVIN_TRY_STATUS(ensure_run_exists(guard, run_id));
    PALVIN_TRY(auto stmt, guard->prepare("SELECT summary FROM run_evidence WHERE run_id = ?1"));
    stmt.bind(1, run_id);
    PALVIN_TRY(bool has_row, stmt.step());
    if (has_row) {
      RowReader r(stmt);
      summary = r.text(0);
      if (!r.ok()) return r.error();
    }
  }
  return parse_run_evidence(summary);
}

}  // namespace palvin::audit
