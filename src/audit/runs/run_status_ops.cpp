// Status writes, the cancellation check, failure recording and cancellation of runs.
#include "audit/runs/run_status_ops.hpp"

#include "audit/runs/run_record.hpp"
#include "core/logging.hpp"
#include "db/statuses.hpp"

namespace palvin::audit {

// The not-ended condition turns the update into a no-op rather than an error once the run has
// ended, so a late progress write cannot revive it.
Status set_run_status(db::DbState& db, std::int64_t run_id, std::string_view status) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt,
             guard->prepare("UPDATE runs SET status = ?1 WHERE id = ?2 AND " + db::run_not_ended_condition()));
  stmt.bind(1, status).bind(2, run_id);
  return stmt.run();
}

// Uses the read guard only. step_row fails when no row matches, which is how a missing run becomes
// an error; a NULL or non-text status is a Database error, not false.
Result<bool> is_run_cancelled(db::DbState& db, std::int64_t run_id) {
  auto guard = db.read();
  PALVIN_TRY(auto stmt, guard->prepare("SELECT status FROM runs WHERE id = ?1"));
  stmt.bind(1, run_id);
  PALVIN_TRY_STATUS(stmt.step_row());
  if (stmt.column_type(0) != SQLITE_TEXT) return AppError::database("run status is not text");
  return stmt.text(0) == db::stored_run_text(db::RunState::Cancelled);
}

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::audit::run_status_ops";

// One try of the failure write; each try takes the lock afresh, so other writers can get in
// between tries.
Status write_run_failure(db::DbState& db, std::int64_t run_id, std::string_view status) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard.conn().prepare("UPDATE runs SET status = ?1, completed_at = datetime('now') "
                                             "WHERE id = ?2 AND " +
                                             db::run_not_ended_condition()));
  stmt.bind(1, status).bind(2, run_id);
  return stmt.run();
}

}  // namespace

void record_run_failure(db::DbState& db, const ServiceConfig& services, std::int64_t run_id,
                        const AppError& error) {
  // The status text is built once and reused on every try.
  const std::string status = db::run_failed_text(error.persisted());
  const auto first_try = services.now();
  while (true) {
    Status written = write_run_failure(db, run_id, status);
    if (written.ok()) return;
    // Time is measured from the first try by the services' clock: with a 30 s window and 1 s
    // pauses, that is about 30 tries before the warning.
    if (services.now() - first_try >= kFailureWriteWindow) {
      PALVIN_LOG_WARN(kLogTarget, "could not record the failure of run {}: {}", run_id, written.error().display());
      return;
    }
    services.sleep_for(kFailureWritePause);
  }
}

Status cancel_run(db::DbState& db, std::int64_t run_id) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard->prepare("UPDATE runs SET status = 'cancelled', completed_at = datetime('now') "
                                       "WHERE id = ?1 AND " +
                                       db::run_not_ended_condition()));
  stmt.bind(1, run_id);
  return stmt.run();
}

// An empty list returns at once without taking the lock. All updates share one transaction, and a
// failed update returns before the commit is reached.
Status interrupt_runs(db::DbState& db, const std::vector<std::int64_t>& run_ids) {
  if (run_ids.empty()) return {};
  auto guard = db.lock();
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto tx, db::Transaction::begin(conn));
  {
    PALVIN_TRY(auto stmt, conn.prepare("UPDATE runs SET status = ?1, completed_at = datetime('now') "
                                       "WHERE id = ?2 AND " +
                                       db::run_not_ended_condition()));
    const std::string status = db::run_failed_text(db::kInterruptedRunCause);
    for (const std::int64_t id : run_ids) {
      // Reset lets the one prepared statement be bound again for each id.
      stmt.reset();
      stmt.bind(1, status).bind(2, id);
      PALVIN_TRY_STATUS(stmt.run());
    }
  }  // the statement is finalised before the commit
  return tx.commit();
}

}  // namespace palvin::audit
