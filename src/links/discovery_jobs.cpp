// Discovery job rows: start, read, cancel, progress, completion and failure recording.
#include "links/discovery_jobs.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/json_write.hpp"
#include "core/runtime.hpp"

namespace palvin::links {

// The JSON view of a job row. The status goes out under its wire name, not its stored text, and
// completed_at and detail, which may be absent, go through opt_string.
std::string discovery_json(const Discovery& d) {
  JsonWriter w;
  w.begin_object();
  w.key("id").int64(d.id);
  w.key("target_id").int64(d.target_id);
  w.key("status").string(db::wire_name(d.status));
  w.key("pages_scanned").uint64(d.pages_scanned);
  w.key("sources_found").uint64(d.sources_found);
  w.key("max_pages").uint64(d.max_pages);
  w.key("started_at").string(d.started_at);
  w.key("completed_at").opt_string(d.completed_at);
  w.key("detail").opt_string(d.detail);
  w.end_object();
  return w.take();
}

// For example, absent gives 100, 5 becomes 10, 1000 becomes 250 and 40 stays 40.
std::uint32_t discovery_budget(std::optional<std::uint32_t> max_pages) {
  if (!max_pages) return kDefaultDiscoveryPages;
  return std::clamp(*max_pages, kMinDiscoveryPages, kMaxDiscoveryPages);
}

Result<std::int64_t> insert_discovery(db::DbState& db, std::int64_t target_id, std::uint32_t max_pages) {
  // One write lock is held across the site check, the busy check and the insert, so two starts for
  // the same site cannot both count zero active jobs and both insert.
  auto guard = db.lock();
  {
    auto stmt = guard->prepare("SELECT id FROM targets WHERE id = ?1");
    // If this statement cannot be prepared or stepped, the error is the site not found, not a
    // database error as in the later queries.
    if (!stmt.ok()) return AppError::audit_not_found();
    stmt->bind(1, target_id);
    auto row = stmt->step();
    if (!row.ok() || !*row) return AppError::audit_not_found();
  }
  {
    // Counts the site's pending and running jobs. Any such row refuses the start with the busy
    // text as a Crawl error.
    PALVIN_TRY(auto stmt, guard->prepare("SELECT COUNT(*) FROM backlink_discoveries "
                                         "WHERE target_id = ?1 AND status IN (?2, ?3)"));
    stmt.bind(1, target_id).bind(2, db::stored_text(DiscoveryStatus::Pending)).bind(3, db::stored_text(DiscoveryStatus::Running));
    PALVIN_TRY(bool row, stmt.step());
    if (!row) return AppError::database("Query returned no rows");
    if (stmt.int64(0) > 0) return AppError::crawl(std::string(kDiscoveryBusyText));
  }
  PALVIN_TRY(auto stmt, guard->prepare("INSERT INTO backlink_discoveries (target_id, max_pages) VALUES (?1, ?2)"));
  stmt.bind(1, target_id).bind(2, max_pages);
  PALVIN_TRY_STATUS(stmt.run());
  // Read under the same guard, so the id is this insert's row.
  return guard->last_insert_rowid();
}

Result<std::int64_t> start_backlink_discovery(db::DbState& db, Runtime& runtime, DiscoveryJobs& jobs,
                                              std::int64_t target_id, std::optional<std::uint32_t> max_pages,
                                              DiscoveryCrawlStart crawl) {
  // The budget is clamped before the insert, so the row stores the same budget the crawl is given.
  const std::uint32_t budget = discovery_budget(max_pages);
  PALVIN_TRY(std::int64_t id, insert_discovery(db, target_id, budget));
  // The job is registered before its task is spawned. The task captures the returned token by
  // value.
  const crawler::CancelToken cancel = jobs.add(id, target_id);
  // db and jobs are captured by reference, so both must outlive the task. The id, budget, token
  // and crawl are copies.
  runtime.spawn_job([&db, &jobs, id, target_id, budget, cancel, crawl = std::move(crawl)] {
    // Deregistered however the task ends, so later jobs of the site never wait forever.
    struct Registered {
      DiscoveryJobs& jobs;
      std::int64_t id;
      ~Registered() { jobs.remove(id); }
    } registered{jobs, id};
    // Blocks until the tasks of the site's earlier jobs have ended.
    jobs.wait_for_earlier(id, target_id);
    run_discovery_task(db, id, target_id, budget,
                       [&](std::int64_t discovery_id, std::int64_t site, std::uint32_t pages) {
                         // Adapts the three-argument body to the crawl by adding the job's cancel
                         // token.
                         return crawl(discovery_id, site, pages, cancel);
                       });
  });
  // Returns once the task is handed to the runtime. A crawl error reaches the row through
  // run_discovery_task, never this caller.
  return id;
}

namespace {

// Clamps a stored 64-bit count into uint32. For example, -3 gives 0 and 5,000,000,000 gives
// 4,294,967,295.
std::uint32_t narrow_count(std::int64_t v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Result<std::optional<Discovery>> get_backlink_discovery(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  PALVIN_TRY(auto stmt, guard->prepare("SELECT id, target_id, status, pages_scanned, sources_found, "
                                       "max_pages, started_at, completed_at, detail "
                                       "FROM backlink_discoveries WHERE target_id = ?1 ORDER BY id DESC LIMIT 1"));
  stmt.bind(1, target_id);
  PALVIN_TRY(bool row, stmt.step());
  if (!row) return std::optional<Discovery>();
  Discovery d;
  d.id = stmt.int64(0);
  d.target_id = stmt.int64(1);
  d.status = db::discovery_state_from_stored(stmt.text(2));
  d.pages_scanned = narrow_count(stmt.int64(3));
  d.sources_found = narrow_count(stmt.int64(4));
  d.max_pages = narrow_count(stmt.int64(5));
  d.started_at = stmt.text(6);
  d.completed_at = stmt.opt_text(7);
  d.detail = stmt.opt_text(8);
  return std::optional<Discovery>(std::move(d));
}

Status cancel_backlink_discovery(db::DbState& db, std::int64_t discovery_id) {
  auto guard = db.lock();
  // Only pending or running rows change. Done, failed or already cancelled rows keep their state,
  // and an update of no rows still returns success.
  PALVIN_TRY(auto stmt, guard->prepare("UPDATE backlink_discoveries SET status = ?1, "
                                       "completed_at = datetime('now'), detail = ?2 "
                                       "WHERE id = ?3 AND status IN (?4, ?5)"));
  stmt.bind(1, db::stored_text(DiscoveryStatus::Cancelled)).bind(2, kCancelledByUserText).bind(3, discovery_id);
  stmt.bind(4, db::stored_text(DiscoveryStatus::Pending)).bind(5, db::stored_text(DiscoveryStatus::Running));
  return stmt.run();
}

Status cancel_backlink_discovery(db::DbState& db, DiscoveryJobs& jobs, std::int64_t discovery_id) {
  // The row is written first. If that update fails, this returns before the token is set, and the
  // task keeps running.
  PALVIN_TRY_STATUS(cancel_backlink_discovery(db, discovery_id));
  jobs.cancel(discovery_id);
  return {};
}

void run_discovery_task(db::DbState& db, std::int64_t discovery_id, std::int64_t target_id,
                        std::uint32_t max_pages, const DiscoveryBody& body) {
  // An exception must end the job too: a job left running would refuse every later start.
  Status outcome = [&]() -> Status {
    // Every exception is caught and turned into a Crawl error, with what() appended when there is
    // one.
    try {
      return body(discovery_id, target_id, max_pages);
    } catch (const std::exception& e) {
      return AppError::crawl(std::string("Discovery stopped unexpectedly: ") + e.what());
    } catch (...) {
      return AppError::crawl("Discovery stopped unexpectedly.");
    }
  }();
  // Only an error is recorded. A successful body has already written its own completion.
  if (!outcome.ok()) record_discovery_failure(db, discovery_id, outcome.error());
}

// Returns void, so a prepare or run failure here is dropped and not reported.
void record_discovery_failure(db::DbState& db, std::int64_t discovery_id, const AppError& error) {
  auto guard = db.lock();
  auto stmt = guard.conn().prepare("UPDATE backlink_discoveries SET status = ?3, "
                                    "completed_at = datetime('now'), detail = ?1 "
                                    "WHERE id = ?2 AND status != ?4");
  if (!stmt.ok()) return;
  stmt->bind(1, error.persisted()).bind(2, discovery_id).bind(3, db::stored_text(DiscoveryStatus::Failed)).bind(4, db::stored_text(DiscoveryStatus::Cancelled));
  (void)stmt->run();
}

Status update_discovery_progress(db::DbState& db, std::int64_t discovery_id, std::uint32_t pages_scanned,
                                 std::uint32_t sources_found) {
  auto guard = db.lock();
  // Sets the status to Running, which moves a pending row on its first report, and clears detail
  // to NULL. Only cancelled rows are excluded.
  PALVIN_TRY(auto stmt, guard->prepare("UPDATE backlink_discoveries SET status = ?1, pages_scanned = ?2, "
                                       "sources_found = ?3, detail = ?4 WHERE id = ?5 AND status != ?6"));
  stmt.bind(1, db::stored_text(DiscoveryStatus::Running)).bind(2, pages_scanned).bind(3, sources_found).bind_null(4).bind(5, discovery_id);
  stmt.bind(6, db::stored_text(DiscoveryStatus::Cancelled));
  return stmt.run();
}

Status complete_discovery(db::DbState& db, std::int64_t discovery_id, std::uint32_t pages_scanned,
                          std::uint32_t sources_found, std::string_view detail) {
  auto guard = db.lock();
  // Sets Done and completed_at to now with the final counters and message. A cancelled row is left
  // as it is.
  PALVIN_TRY(auto stmt, guard->prepare("UPDATE backlink_discoveries SET status = ?5, pages_scanned = ?1, "
                                       "sources_found = ?2, completed_at = datetime('now'), detail = ?3 "
                                       "WHERE id = ?4 AND status != ?6"));
  stmt.bind(1, pages_scanned).bind(2, sources_found).bind(3, detail).bind(4, discovery_id);
  stmt.bind(5, db::stored_text(DiscoveryStatus::Done)).bind(6, db::stored_text(DiscoveryStatus::Cancelled));
  return stmt.run();
}

Result<std::uint32_t> count_discovered_backlinks(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  // Counts only rows of origin 'discovered'. Backlinks of any other origin are excluded.
  PALVIN_TRY(auto stmt, guard->prepare("SELECT COUNT(*) FROM backlinks WHERE target_id = ?1 AND origin = 'discovered'"));
  stmt.bind(1, target_id);
  PALVIN_TRY(bool row, stmt.step());
  if (!row) return AppError::database("Query returned no rows");
  return narrow_count(stmt.int64(0));
}

}  // namespace palvin::links
