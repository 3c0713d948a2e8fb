// Audit start, the background audit task and its failure recording.
#include "audit/runs/lifecycle.hpp"

#include "audit/runs/overloaded.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "audit/runs/single_page.hpp"
#include "audit/runs/site_audit.hpp"
#include "core/text.hpp"
#include "core/runtime.hpp"
#include "db/statuses.hpp"

namespace palvin::audit {
namespace {

// Lists the target's runs that match db::active_run_condition; a step error is returned instead of
// cutting the list short.
Result<std::vector<std::int64_t>> active_runs(db::ReadAccess& guard, std::int64_t target_id) {
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto stmt, conn.prepare(std::string("SELECT id FROM runs WHERE target_id = ?1 AND ") +
                                     db::active_run_condition()));
  stmt.bind(1, target_id);
  std::vector<std::int64_t> ids;
  while (true) {
    PALVIN_TRY(bool row, stmt.step());
    if (!row) return ids;
    ids.push_back(stmt.int64(0));
  }
}

Status mark_interrupted(db::WriteGuard& guard, std::int64_t run_id) {
  db::Connection& conn = guard.conn();
  // The active condition is repeated here so that a run which left the active states after being
  // listed keeps its own outcome.
  PALVIN_TRY(auto stmt, conn.prepare(std::string("UPDATE runs SET status = ?1, completed_at = datetime('now') "
                                                 "WHERE id = ?2 AND ") +
                                     db::active_run_condition()));
  // The status is the failed text built from kInterruptedRunCause, and completed_at is stamped
  // with the current time.
  stmt.bind(1, db::run_failed_text(db::kInterruptedRunCause)).bind(2, run_id);
  return stmt.run();
}

}  // namespace

Result<url::Url> validate_audit_url(std::string_view text) {
  // Checked before parsing: the refusal of an unparsable URL repeats the text, and the site
  // key is kept and listed with every site.
  if (text.size() > kMaxAuditUrlBytes) return AppError::invalid_url(std::string(kUrlTooLong));
  // The text is trimmed of Unicode space before parsing, but a parse refusal repeats the untrimmed
  // text.
  auto parsed = url::parse(trim_unicode_space(text));
  if (!parsed) return AppError::invalid_url(std::string(text));
  url::Url u = std::move(*parsed);
  // Any scheme other than http or https, or a URL without a host, is refused.
  if ((u.scheme() != "http" && u.scheme() != "https") || !u.has_host()) {
    return AppError::invalid_url(std::string(kOnlyHttpUrls));
  }
  // A user name or password would be kept in the clear in the site, page and evidence rows
  // and shown in the site list.
  if (u.has_credentials()) return AppError::invalid_url(std::string(kNoCredentialUrls));
  // Dropping the fragment makes URLs that differ only after # map to the same site key.
  u.set_hash("");
  return u;
}

url::Url site_root_url(const url::Url& u) {
  url::Url root = u;
  root.set_pathname("/");
  root.set_search("");
  root.set_hash("");
  return root;
}

std::string site_key(const url::Url& validated, const AuditMode& mode) {
  // Site crawls are keyed by the root, so any page of a site selects the same target; single-URL
  // audits are keyed by the full URL.
  if (std::holds_alternative<SiteCrawlMode>(mode)) return std::string(site_root_url(validated).href());
  return std::string(validated.href());
}

Result<PendingRun> insert_pending_run(db::DbState& db, LiveRuns& live_runs, std::string_view key,
                                      const AuditMode& mode, bool local_applicable) {
  // The lock is held for the whole sequence, so two starts for the same key cannot both see no
  // running run.
  auto guard = db.lock();
  db::Connection& conn = guard.conn();
  {
    // OR IGNORE leaves an existing target in place, and the SELECT below finds its id either way.
    PALVIN_TRY(auto stmt, conn.prepare("INSERT OR IGNORE INTO targets (root_url) VALUES (?1)"));
    stmt.bind(1, key);
    PALVIN_TRY_STATUS(stmt.run());
  }
  std::int64_t target_id = 0;
  {
    PALVIN_TRY(auto stmt, conn.prepare("SELECT id FROM targets WHERE root_url = ?1"));
    stmt.bind(1, key);
    PALVIN_TRY_STATUS(stmt.step_row());
    target_id = stmt.int64(0);
  }
  PALVIN_TRY(auto active, active_runs(guard, target_id));
  bool running = false;
  for (std::int64_t id : active) {
    // An active run registered in live_runs blocks the start; an active run that is not registered
    // is marked interrupted.
    if (live_runs.contains(id)) {
      running = true;
    } else {
      PALVIN_TRY_STATUS(mark_interrupted(guard, id));
    }
  }
  // The refusal comes after the loop, so unregistered runs are marked interrupted even when the
  // start is refused.
  if (running) return AppError::crawl(std::string(kAlreadyRunning));
  std::string mode_json = audit_mode_json(mode);
  PALVIN_TRY(auto stmt, conn.prepare("INSERT INTO runs (target_id, mode, status, local_applicable) "
                                     "VALUES (?1, ?2, 'pending', ?3)"));
  stmt.bind(1, target_id).bind(2, mode_json).bind(3, local_applicable);
  PALVIN_TRY_STATUS(stmt.run());
  PendingRun pending;
  pending.run_id = conn.last_insert_rowid();
  pending.live = live_runs.add(pending.run_id);  // still under the lock: no start can see it dead
  return pending;
}

Result<std::int64_t> start_audit(const AuditContext& ctx, Runtime& runtime, std::string_view url_text,
                                 const AuditMode& mode, bool local_applicable) {
  // Competitor mode is refused before the URL is validated or any row is written.
  if (std::holds_alternative<CompetitorMode>(mode)) return AppError::crawl(std::string(kCompetitorRefusal));
  PALVIN_TRY(url::Url validated, validate_audit_url(url_text));
  PALVIN_TRY(PendingRun pending,
             insert_pending_run(ctx.db, ctx.live_runs, site_key(validated, mode), mode, local_applicable));
  const std::int64_t run_id = pending.run_id;
  // The job runs after start_audit returns, so the URL and mode are captured by value; the live
  // registration moves into the closure and stays held for as long as the closure exists.
  runtime.spawn_job([ctx, run_id, live = std::move(pending.live), validated = std::move(validated),
                     local_applicable, mode] { run_audit_task(ctx, run_id, validated, local_applicable, mode); });
  return run_id;
}

void run_audit_task(const AuditContext& ctx, std::int64_t run_id, const url::Url& u, bool local_applicable,
                    const AuditMode& mode) {
  Status outcome = std::visit(
      Overloaded{
          [&](const SingleUrlMode&) { return run_single_page_audit(ctx, run_id, u, local_applicable); },
          [&](const SiteCrawlMode& m) {
            return run_site_audit(ctx, site_root_url(u), run_id, m.max_pages, local_applicable);
          },
          [&](const CompetitorMode&) -> Status { return AppError::crawl(std::string(kCompetitorRefusal)); },
      },
      mode);
  // Failures are written to the run through record_run_failure; on success this function writes no
  // status itself.
  if (!outcome.ok()) record_run_failure(ctx.db, ctx.services, run_id, outcome.error());
}

}  // namespace palvin::audit
