// Audit start, the background audit task and its failure recording.
#include "audit/runs/lifecycle.hpp"

#include "audit/runs/overloaded.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "audit/runs/single_page.hpp"
#include "audit/runs/site_audit.hpp"
#include "core/text.hpp"
#include "core/runtime.hpp"

namespace palvin::audit {
namespace {

Result<std::int64_t> count_active_runs(db::Connection& conn, std::int64_t target_id) {
  PALVIN_TRY(auto stmt, conn.prepare(std::string("SELECT COUNT(*) FROM runs WHERE target_id = ?1 AND ") +
                                     std::string(kActiveStatusCondition)));
  stmt.bind(1, target_id);
  PALVIN_TRY_STATUS(stmt.step_row());
  return stmt.int64(0);
}

}  // namespace

Result<url::Url> validate_audit_url(std::string_view text) {
  auto parsed = url::parse(trim_unicode_space(text));
  if (!parsed) return AppError::invalid_url(std::string(text));
  url::Url u = std::move(*parsed);
  if ((u.scheme() != "http" && u.scheme() != "https") || !u.has_host()) {
    return AppError::invalid_url(std::string(kOnlyHttpUrls));
  }
  // A user name or password would be kept in the clear in the site, page and evidence rows
  // and shown in the site list.
  if (u.has_credentials()) return AppError::invalid_url(std::string(kNoCredentialUrls));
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
  if (std::holds_alternative<SiteCrawlMode>(mode)) return std::string(site_root_url(validated).href());
  return std::string(validated.href());
}

Result<std::int64_t> insert_pending_run(db::DbState& db, std::string_view key, const AuditMode& mode,
                                        bool local_applicable) {
  auto guard = db.lock();
  db::Connection& conn = guard.conn();
  {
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
  PALVIN_TRY(std::int64_t active, count_active_runs(conn, target_id));
  if (active >= 1) return AppError::crawl(std::string(kAlreadyRunning));
  std::string mode_json = audit_mode_json(mode);
  PALVIN_TRY(auto stmt, conn.prepare("INSERT INTO runs (target_id, mode, status, local_applicable) "
                                     "VALUES (?1, ?2, 'pending', ?3)"));
  stmt.bind(1, target_id).bind(2, mode_json).bind(3, local_applicable);
  PALVIN_TRY_STATUS(stmt.run());
  return conn.last_insert_rowid();
}

Result<std::int64_t> start_audit(const AuditContext& ctx, Runtime& runtime, std::string_view url_text,
                                 const AuditMode& mode, bool local_applicable) {
  if (std::holds_alternative<CompetitorMode>(mode)) return AppError::crawl(std::string(kCompetitorRefusal));
  PALVIN_TRY(url::Url validated, validate_audit_url(url_text));
  PALVIN_TRY(std::int64_t run_id, insert_pending_run(ctx.db, site_key(validated, mode), mode, local_applicable));
  runtime.spawn_job([ctx, run_id, validated = std::move(validated), local_applicable, mode] {
    run_audit_task(ctx, run_id, validated, local_applicable, mode);
  });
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
  if (!outcome.ok()) record_run_failure(ctx.db, run_id, outcome.error());
}

}  // namespace palvin::audit
