// Database start-up (folder, connections, pragmas, schema, column migrations, recovery), the
// guards over the connections and the log's cut.
#include "db/db_state.hpp"

#include <array>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "db/statuses.hpp"

namespace palvin::db {
namespace {

// Each statement is CREATE TABLE IF NOT EXISTS, so on an existing file it changes nothing; a
// column added here reaches older files only through a matching kMigrations entry. The declared
// count must equal the number of statements, since prepare_schema executes every element.
constexpr std::array<const char*, 14> kTables = {
    "CREATE TABLE IF NOT EXISTS clients (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS targets (id INTEGER PRIMARY KEY, client_id INTEGER REFERENCES clients(id), "
    "root_url TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY, target_id INTEGER NOT NULL REFERENCES targets(id), "
    "mode TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "completed_at TEXT, local_applicable INTEGER NOT NULL DEFAULT 1, score_seo INTEGER, score_geo INTEGER, "
    "score_generative INTEGER, score_aeo INTEGER, score_overall INTEGER)",

    "CREATE TABLE IF NOT EXISTS pages (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), "
    "url TEXT NOT NULL, status_code INTEGER, fetch_error TEXT, requested_url TEXT, canonical_url TEXT, "
    "content_type TEXT, x_robots_tag TEXT, depth INTEGER NOT NULL DEFAULT 0, response_ms INTEGER, "
    "html_bytes INTEGER, in_sitemap INTEGER NOT NULL DEFAULT 0, indexable INTEGER NOT NULL DEFAULT 1, "
    "internal_authority REAL NOT NULL DEFAULT 0, internal_links INTEGER NOT NULL DEFAULT 0, "
    "external_links INTEGER NOT NULL DEFAULT 0, unique_internal_links INTEGER NOT NULL DEFAULT 0, "
    "unique_external_links INTEGER NOT NULL DEFAULT 0, crawled_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS page_scores (page_id INTEGER PRIMARY KEY REFERENCES pages(id) ON DELETE CASCADE, "
    "score_seo INTEGER NOT NULL CHECK(score_seo BETWEEN 0 AND 100), "
    "score_local INTEGER CHECK(score_local BETWEEN 0 AND 100), "
    "score_generative INTEGER CHECK(score_generative BETWEEN 0 AND 100), "
    "score_aeo INTEGER NOT NULL CHECK(score_aeo BETWEEN 0 AND 100), "
    "score_overall INTEGER NOT NULL CHECK(score_overall BETWEEN 0 AND 100), "
    "seo_technical INTEGER NOT NULL CHECK(seo_technical BETWEEN 0 AND 100), "
    "seo_on_page INTEGER NOT NULL CHECK(seo_on_page BETWEEN 0 AND 100), "
    "seo_content INTEGER NOT NULL CHECK(seo_content BETWEEN 0 AND 100), "
    "local_nap INTEGER CHECK(local_nap BETWEEN 0 AND 100), "
    "local_schema INTEGER CHECK(local_schema BETWEEN 0 AND 100), "
    "local_relevance INTEGER CHECK(local_relevance BETWEEN 0 AND 100), "
    "generative_extractability INTEGER NOT NULL CHECK(generative_extractability BETWEEN 0 AND 100), "
    "generative_entity_clarity INTEGER NOT NULL CHECK(generative_entity_clarity BETWEEN 0 AND 100), "
    "generative_source_quality INTEGER NOT NULL CHECK(generative_source_quality BETWEEN 0 AND 100), "
    "aeo_schema INTEGER CHECK(aeo_schema BETWEEN 0 AND 100), "
    "aeo_answer_patterns INTEGER CHECK(aeo_answer_patterns BETWEEN 0 AND 100), "
    "aeo_entity_coverage INTEGER CHECK(aeo_entity_coverage BETWEEN 0 AND 100))",

    "CREATE TABLE IF NOT EXISTS findings (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), "
    "page_id INTEGER REFERENCES pages(id), category TEXT NOT NULL, severity TEXT NOT NULL, code TEXT NOT NULL, "
    "title TEXT NOT NULL, detail TEXT NOT NULL, recommendation TEXT NOT NULL DEFAULT '', evidence TEXT)",

    "CREATE TABLE IF NOT EXISTS models (id INTEGER PRIMARY KEY, name TEXT NOT NULL, quant TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, source_url TEXT NOT NULL, sha256 TEXT NOT NULL, tokens_per_sec REAL, "
    "is_active INTEGER NOT NULL DEFAULT 0, installed_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS checkpoints (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id), "
    "stage TEXT NOT NULL, page_id INTEGER REFERENCES pages(id), data TEXT NOT NULL, "
    "saved_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS backlinks (id INTEGER PRIMARY KEY, "
    "target_id INTEGER NOT NULL REFERENCES targets(id) ON DELETE CASCADE, source_url TEXT NOT NULL, "
    "status TEXT NOT NULL, anchor_text TEXT, rel TEXT, http_status INTEGER, detail TEXT, "
    "origin TEXT NOT NULL DEFAULT 'manual', checked_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(target_id, source_url))",

    "CREATE TABLE IF NOT EXISTS page_links (id INTEGER PRIMARY KEY, "
    "run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
    "page_id INTEGER NOT NULL REFERENCES pages(id) ON DELETE CASCADE, to_url TEXT NOT NULL, "
    "link_type TEXT NOT NULL, UNIQUE(run_id, page_id, to_url))",

    "CREATE TABLE IF NOT EXISTS run_evidence (run_id INTEGER PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE, "
    "summary TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS backlink_discoveries (id INTEGER PRIMARY KEY, "
    "target_id INTEGER NOT NULL REFERENCES targets(id) ON DELETE CASCADE, status TEXT NOT NULL DEFAULT 'pending', "
    "pages_scanned INTEGER NOT NULL DEFAULT 0, sources_found INTEGER NOT NULL DEFAULT 0, "
    "max_pages INTEGER NOT NULL, started_at TEXT NOT NULL DEFAULT (datetime('now')), completed_at TEXT, "
    "detail TEXT)",

    "CREATE TABLE IF NOT EXISTS backlink_frontier (discovery_id INTEGER NOT NULL "
    "REFERENCES backlink_discoveries(id) ON DELETE CASCADE, url TEXT NOT NULL, depth INTEGER NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'pending', detail TEXT, PRIMARY KEY(discovery_id, url))",
};

// Run after kTables but before kMigrations, so on an older file an index naming a column that only
// a migration adds would fail and stop prepare_schema. IF NOT EXISTS keeps an existing index of
// the same name unchanged.
constexpr std::array<const char*, 8> kIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_runs_target_created ON runs(target_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_findings_run ON findings(run_id)",
    "CREATE INDEX IF NOT EXISTS idx_findings_run_page ON findings(run_id, page_id)",
    "CREATE INDEX IF NOT EXISTS idx_backlinks_target ON backlinks(target_id, checked_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_page_links_run_type ON page_links(run_id, link_type)",
    "CREATE INDEX IF NOT EXISTS idx_pages_run_url ON pages(run_id, url)",
    "CREATE INDEX IF NOT EXISTS idx_discoveries_target ON backlink_discoveries(target_id, started_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_frontier_status ON backlink_frontier(discovery_id, status)",
};

struct Migration {
  const char* table;
  const char* column;
  const char* declaration;
};

// Each entry repeats a column of the CREATE statements in kTables: on a fresh file ensure_column
// finds it and does nothing, on an older one it is added. SQLite adds a NOT NULL column only with
// a non-null default, and each NOT NULL declaration here has one.
constexpr std::array<Migration, 18> kMigrations = {{
    {"runs", "local_applicable", "INTEGER NOT NULL DEFAULT 1"},
    {"runs", "score_generative", "INTEGER"},
    {"findings", "recommendation", "TEXT NOT NULL DEFAULT ''"},
    {"pages", "requested_url", "TEXT"},
    {"pages", "canonical_url", "TEXT"},
    {"pages", "content_type", "TEXT"},
    {"pages", "x_robots_tag", "TEXT"},
    {"pages", "depth", "INTEGER NOT NULL DEFAULT 0"},
    {"pages", "response_ms", "INTEGER"},
    {"pages", "html_bytes", "INTEGER"},
    {"pages", "in_sitemap", "INTEGER NOT NULL DEFAULT 0"},
    {"pages", "indexable", "INTEGER NOT NULL DEFAULT 1"},
    {"pages", "internal_authority", "REAL NOT NULL DEFAULT 0"},
    {"pages", "internal_links", "INTEGER NOT NULL DEFAULT 0"},
    {"pages", "external_links", "INTEGER NOT NULL DEFAULT 0"},
    {"pages", "unique_internal_links", "INTEGER NOT NULL DEFAULT 0"},
    {"pages", "unique_external_links", "INTEGER NOT NULL DEFAULT 0"},
    {"backlinks", "origin", "TEXT NOT NULL DEFAULT 'manual'"},
}};

constexpr const char* kLogTarget = "palvin_audit_lib::db";

}  // namespace

// A pooled reader: the slot goes back to the free list when the guard ends, and begin opens the
// read transaction before any statement runs.
ReadGuard::ReadGuard(DbState& owner, std::size_t slot, Connection& c) : ReadAccess(c), owner_(&owner), slot_(slot) {
  begin();
}

// Holds the writer's mutex for the guard's whole life, so no WriteGuard or other read can use the
// writer meanwhile; the destructor turns query_only off again before the lock is released.
ReadGuard::ReadGuard(std::unique_lock<std::mutex> writer_lock, Connection& writer)
    : ReadAccess(writer), writer_lk_(std::move(writer_lock)) {
  // The writer refuses writes for as long as it reads, as a reading connection always does.
  (void)writer.exec("PRAGMA query_only=ON");
  begin();
}

// The source's active_ becomes false, so its destructor returns at once and only the new guard
// ends the transaction and gives the slot back.
ReadGuard::ReadGuard(ReadGuard&& o) noexcept
    : ReadAccess(o),
      owner_(o.owner_),
      slot_(o.slot_),
      writer_lk_(std::move(o.writer_lk_)),
      active_(std::exchange(o.active_, false)) {}

void ReadGuard::begin() {
  Connection& c = conn();
  // A transaction that an earlier guard could not end is ended first.
  if (!sqlite3_get_autocommit(c.raw())) (void)c.exec("ROLLBACK");
  // Deferred: the first statement takes the snapshot, and the transaction keeps it.
  const Status st = c.exec("BEGIN");
  // The failure is only logged: the guard stays usable, but without a transaction each statement
  // may read a different commit.
  if (!st.ok()) PALVIN_LOG_WARN(kLogTarget, "a read runs without its transaction: {}", st.error().display());
}

// Order matters: the rollback ends the snapshot, query_only is reset while writer_lk_ still holds
// the writer (members are destroyed after this body), and give_back comes last because from then
// on another thread may take the connection.
ReadGuard::~ReadGuard() {
  if (!active_) return;
  Connection& c = conn();
  if (!sqlite3_get_autocommit(c.raw())) (void)c.exec("ROLLBACK");  // nothing was written
  if (writer_lk_.owns_lock()) (void)c.exec("PRAGMA query_only=OFF");
  if (owner_) owner_->give_back(slot_);
}

Result<CheckpointRow> wal_checkpoint(Connection& c, CheckpointMode mode) {
  PALVIN_TRY(auto stmt, c.prepare(mode == CheckpointMode::Passive ? "PRAGMA wal_checkpoint(PASSIVE)"
                                                                  : "PRAGMA wal_checkpoint(TRUNCATE)"));
  PALVIN_TRY_STATUS(stmt.step_row());
  return CheckpointRow{stmt.int64(0) != 0, stmt.int64(1), stmt.int64(2)};
}

// pause_ sleeps for real by default. readers_ stays empty, so read() locks the writer, and
// checkpointer_ keeps its default state, which after_write and cut_wal test through raw() before
// doing anything.
DbState::DbState(Connection writer)
    : conn_(std::move(writer)), pause_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

// Every reader slot starts free. The hook's context is this, which stays valid because DbState
// cannot be moved (it holds mutexes) and open_database keeps it behind a unique_ptr.
DbState::DbState(Connection writer, std::vector<Connection> readers, Connection checkpointer)
    : DbState(std::move(writer)) {
  readers_ = std::move(readers);
  for (std::size_t i = 0; i < readers_.size(); ++i) free_.push_back(i);
  checkpointer_ = std::move(checkpointer);
  // In place of SQLite's automatic checkpoint, which would move the log inside the commit.
  sqlite3_wal_hook(
      conn_.raw(),
      [](void* self, sqlite3*, const char*, int frames) {
        // Called after each commit on the writer; only the latest count is kept, e.g. a commit
        // leaving 1,200 frames stores 1,200 over any earlier value.
        static_cast<DbState*>(self)->log_frames_.store(frames);
        return SQLITE_OK;
      },
      this);
}

// A moved-from guard has no owner and does nothing. The mutex is released before after_write so a
// checkpoint never runs with the writer locked, and other writes can start while it moves the log.
WriteGuard::~WriteGuard() {
  if (!owner_) return;
  lk_.unlock();
  owner_->after_write();
}

// Blocks until no other WriteGuard, and in a writer-only state no ReadGuard, holds mu_; mu_ is not
// recursive, so a thread holding either must not call this.
WriteGuard DbState::lock() { return WriteGuard(*this, std::unique_lock(mu_), conn_); }

void DbState::after_write() {
  // A last commit that left 1,200 frames passes, one at 999 returns; a writer-only state never
  // checkpoints here. The checkpoint's result is ignored and not retried here; the counter starts
  // again from the next commit.
  if (!checkpointer_.raw() || log_frames_.load() < kCheckpointFrames) return;
  std::unique_lock lk(checkpoint_mu_, std::try_to_lock);
  if (!lk.owns_lock()) return;  // the running checkpoint moves this write's frames too
  log_frames_.store(0);         // the next commit counts again
  (void)wal_checkpoint(checkpointer_, CheckpointMode::Passive);
}

// In a writer-only state reads queue on mu_ with writes. Otherwise the wait for a free slot has no
// timeout, so a thread must not ask for another read while it already holds kReadConnections of
// them.
ReadGuard DbState::read() {
  if (readers_.empty()) return ReadGuard(std::unique_lock(mu_), conn_);
  std::size_t slot = 0;
  {
    std::unique_lock lk(free_mu_);
    if (free_.empty()) {
      ++waiting_;
      freed_.wait(lk, [this] { return !free_.empty(); });
      --waiting_;
    }
    slot = free_.back();
    free_.pop_back();
  }
  // The guard, and its BEGIN, is built after free_mu_ is released, so other threads can take or
  // give back slots meanwhile.
  return ReadGuard(*this, slot, readers_[slot]);
}

void DbState::give_back(std::size_t slot) {
  {
    std::lock_guard lk(free_mu_);
    free_.push_back(slot);
  }
  freed_.notify_one();
}

std::size_t DbState::waiting_reads() {
  std::lock_guard lk(free_mu_);
  return waiting_;
}

void DbState::set_wal_cut_pause(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lk(checkpoint_mu_);
  pause_ = std::move(pause);
}

WalCut DbState::cut_wal() {
  WalCut out;
  if (!checkpointer_.raw()) return out;
  // Held through every round, so an after_write meanwhile fails its try_lock and skips its
  // checkpoint. With 40 attempts and 25 ms pauses, the pauses add up to at most 39 × 25 = 975 ms.
  std::lock_guard lk(checkpoint_mu_);
  // Holds only the latest round's error; a successful passive checkpoint clears it, so the warning
  // names a failure only if the last round had one.
  std::string failure;
  for (;;) {
    ++out.attempts;
    // First what the reads let move, without SQLite's write lock: the writer goes on meanwhile.
    auto moved = wal_checkpoint(checkpointer_, CheckpointMode::Passive);
    if (!moved.ok()) {
      failure = moved.error().display();
    } else {
      out.last = *moved;
      failure.clear();
    }
    // A row of 0, 300, 300 goes on to the truncate; 0, 300, 250 (frames an older read still needs)
    // or a busy row waits for the next round.
    if (moved.ok() && !moved->busy && moved->log_frames == moved->checkpointed_frames) {
      // All of it is in the file: emptying the log takes the write lock only for that moment
      // (the checkpointer has no busy handler, so it waits for nothing and fails instead).
      auto emptied = wal_checkpoint(checkpointer_, CheckpointMode::Truncate);
      if (!emptied.ok()) {
        failure = emptied.error().display();
      } else {
        out.last = *emptied;
        if (!emptied->busy) {
          out.cut = true;
          return out;
        }
      }
    }
    if (out.attempts >= kWalCutAttempts) break;
    pause_(kWalCutPause);
  }
  PALVIN_LOG_WARN(kLogTarget,
                  "the write-ahead log was not cut after {} tries (busy {}, {} frames in the log, {} of them in the "
                  "database file){}",
                  out.attempts, out.last.busy ? 1 : 0, out.last.log_frames, out.last.checkpointed_frames,
                  failure.empty() ? "" : "; " + failure);
  return out;
}

Status ensure_column(Connection& c, std::string_view table, std::string_view column,
                     std::string_view declaration) {
  // Table and column names come from the fixed migration list only.
  PALVIN_TRY(auto stmt, c.prepare(fmt::format("PRAGMA table_info({})", table)));
  for (;;) {
    PALVIN_TRY(bool row, stmt.step());
    if (!row) break;
    if (stmt.column_type(1) != SQLITE_TEXT) continue;
    if (stmt.text(1) == column) return {};
  }
  return c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
}

// Order matters: WAL mode before any table, tables before indexes and migrations. The last two
// updates mark every run and discovery whose status still counts as active as failed, stamped with
// the current time.
Status prepare_schema(Connection& c) {
  // journal_mode=WAL is stored in the file, but foreign_keys holds only for this connection, so
  // each reader sets it again.
  PALVIN_TRY_STATUS(c.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
  PALVIN_TRY_STATUS(c.exec(fmt::format("PRAGMA journal_size_limit={}", kWalSizeLimitBytes)));
  for (const char* sql : kTables) PALVIN_TRY_STATUS(c.exec(sql));
  for (const char* sql : kIndexes) PALVIN_TRY_STATUS(c.exec(sql));
  for (const auto& m : kMigrations) PALVIN_TRY_STATUS(ensure_column(c, m.table, m.column, m.declaration));
  PALVIN_TRY(auto runs, c.prepare("UPDATE runs SET status = ?1, completed_at = datetime('now') WHERE " +
                                   active_run_condition()));
  runs.bind(1, run_failed_text(kInterruptedRunCause));
  PALVIN_TRY_STATUS(runs.run());
  PALVIN_TRY(auto jobs, c.prepare("UPDATE backlink_discoveries SET status = ?1, completed_at = datetime('now'), "
                                  "detail = ?2 WHERE " +
                                  active_discovery_condition()));
  jobs.bind(1, stored_text(DiscoveryState::Failed)).bind(2, kInterruptedDiscoveryDetail);
  PALVIN_TRY_STATUS(jobs.run());
  return {};
}

// create_directories reports no error when the folder exists. The writer prepares the schema,
// switching the file to WAL, before any other connection opens; on a failure the connections
// already opened are destroyed as the function returns.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return AppError::io(ec.message());
  const std::filesystem::path file = data_dir / kDatabaseFileName;
  PALVIN_TRY(auto conn, Connection::open(file));
  PALVIN_TRY_STATUS(prepare_schema(conn));
  std::vector<Connection> readers;
  for (std::size_t i = 0; i < kReadConnections; ++i) {
    PALVIN_TRY(auto reader, Connection::open(file));
    // query_only stays on for the connection's life; a ReadGuard never turns it off on a pooled
    // reader.
    PALVIN_TRY_STATUS(reader.exec("PRAGMA query_only=ON; PRAGMA foreign_keys=ON;"));
    readers.push_back(std::move(reader));
  }
  PALVIN_TRY(auto checkpointer, Connection::open(file));
  // No busy handler: a checkpoint that would wait fails at once and is tried again later. One
  // read opens its view of the log, which a checkpoint needs.
  sqlite3_busy_timeout(checkpointer.raw(), 0);
  PALVIN_TRY_STATUS(checkpointer.exec("SELECT COUNT(*) FROM sqlite_master"));
  return std::make_unique<DbState>(std::move(conn), std::move(readers), std::move(checkpointer));
}

}  // namespace palvin::db
