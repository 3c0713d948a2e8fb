// DbState: the process's one writing connection and its reading connections, the guards that
// hold them (a write guard and a read guard, two types) and the log's cut; schema and start-up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"

namespace palvin::db {

inline constexpr const char* kDatabaseFileName = "palvin_audit.db";
// Connections that only read, opened beside the writer on the same file. In WAL mode each
// one reads the last commit while the writer works, so a read never waits for a write.
inline constexpr std::size_t kReadConnections = 4;
// The size the write-ahead log is cut back to when it is reset (journal_size_limit): what a
// log that could not be emptied is cut to once the next write starts it over.
inline constexpr std::int64_t kWalSizeLimitBytes = 8 * 1024 * 1024;
// The log's length, in frames (pages), from which the end of a write guard moves the log into
// the database file: SQLite's own automatic checkpoint, which the writer does not run (it
// would run inside the commit, with the writer's lock held).
inline constexpr int kCheckpointFrames = 1000;
// Tries of DbState::cut_wal and the pause between two: a read that began before the log was
// moved into the file keeps it until the read ends, and reads last a command at most.
inline constexpr int kWalCutAttempts = 40;
inline constexpr std::chrono::milliseconds kWalCutPause{25};

class DbState;

// What both guards give: a locked connection to read through. A function that only reads
// takes a ReadAccess&; one that writes takes a WriteGuard&, which a ReadGuard cannot stand for.
class ReadAccess {
 public:
  Connection& conn() { return *c_; }
  Connection* operator->() { return c_; }
  Connection& operator*() { return *c_; }

 protected:
  explicit ReadAccess(Connection& c) : c_(&c) {}
  ReadAccess(const ReadAccess&) = default;
  ReadAccess& operator=(const ReadAccess&) = default;
  ~ReadAccess() = default;

 private:
  Connection* c_;
};

// The writer, locked until the guard goes. Once it has let the lock go, it moves the log into
// the database file when its writes have made the log long (DbState::after_write).
class WriteGuard : public ReadAccess {
 public:
  WriteGuard(WriteGuard&& o) noexcept
      : ReadAccess(o), owner_(std::exchange(o.owner_, nullptr)), lk_(std::move(o.lk_)) {}
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard();

 private:
  friend class DbState;
  WriteGuard(DbState& owner, std::unique_lock<std::mutex> lk, Connection& c)
      : ReadAccess(c), owner_(&owner), lk_(std::move(lk)) {}
  DbState* owner_;  // null once moved from
  std::unique_lock<std::mutex> lk_;
};

// A reading connection, held in one read transaction for the guard's whole life: its first
// statement takes the last commit, and every statement after it reads that same commit,
// whatever the writer commits meanwhile. Writes through it are refused.
class ReadGuard : public ReadAccess {
 public:
  ReadGuard(ReadGuard&& o) noexcept;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard();

 private:
  friend class DbState;
  ReadGuard(DbState& owner, std::size_t slot, Connection& c);
  ReadGuard(std::unique_lock<std::mutex> writer_lock, Connection& writer);
  void begin();

  DbState* owner_ = nullptr;                // gives the reading connection back; null otherwise
  std::size_t slot_ = 0;                    // which one
  std::unique_lock<std::mutex> writer_lk_;  // a state without a file reads through its writer
  bool active_ = true;                      // false once moved from
};

// One row of PRAGMA wal_checkpoint.
struct CheckpointRow {
  bool busy = false;                     // a writer or an older read kept it from finishing
  std::int64_t log_frames = 0;           // frames in the log (-1: the database is not in WAL mode)
  std::int64_t checkpointed_frames = 0;  // of which are in the database file now
};

enum class CheckpointMode { Passive, Truncate };

// Runs one checkpoint on `c` and reads its row.
Result<CheckpointRow> wal_checkpoint(Connection& c, CheckpointMode mode);

// What DbState::cut_wal did.
struct WalCut {
  bool cut = false;    // the log is empty (zero bytes) now
  int attempts = 0;    // checkpoint rounds run
  CheckpointRow last;  // the last checkpoint's row
};

class DbState {
 public:
  // A state with the writer only: read() hands out the writer too (an in-memory database
  // has no file that a second connection could open), and there is no log to cut.
  explicit DbState(Connection writer);
  // A state whose reads go to `readers`, connections on the writer's file that refuse writes,
  // and whose log is moved into the file and cut through `checkpointer`, a connection on the
  // file that does nothing else (the writer's commits only count the log's frames).
  DbState(Connection writer, std::vector<Connection> readers, Connection checkpointer);

  // The writer, locked (a std::mutex cannot be left broken by a holder, so this cannot
  // fail). Every write goes through it, and so does a read that must be in one locked
  // step with the write it decides.
  WriteGuard lock();
  // A reading connection: any free one, else the first one freed. It reads one commit, the
  // last one when its first statement runs, and refuses writes.
  ReadGuard read();

  // Moves the write-ahead log into the database file and cuts it to zero bytes, holding
  // neither the writer's lock nor, while it waits, SQLite's write lock: each round first
  // moves what the reads let it move (writes go on meanwhile), then, once all of it is in
  // the file, empties the log, which needs SQLite's write lock for a moment and no read on
  // an older commit (none is waited for: the round fails). Up to kWalCutAttempts rounds,
  // kWalCutPause apart; logs a warning when the log was not cut. Meant for after a large
  // store, with the writer's lock released.
  WalCut cut_wal();
  // Replaces the pause between two rounds of cut_wal (tests).
  void set_wal_cut_pause(std::function<void(std::chrono::milliseconds)> pause);

  // Reads waiting for a free reading connection (tests).
  std::size_t waiting_reads();

 private:
  friend class ReadGuard;
  friend class WriteGuard;
  void give_back(std::size_t slot);
  // Run by a write guard once it has let the writer's lock go: when the writer's last commit
  // left at least kCheckpointFrames frames in the log, moves what the reads let move into the
  // file (a passive checkpoint: writes go on meanwhile), unless a checkpoint is running.
  void after_write();

  std::mutex mu_;
  Connection conn_;

  std::vector<Connection> readers_;
  std::mutex free_mu_;
  std::condition_variable freed_;
  std::vector<std::size_t> free_;  // slots of readers_ that no guard holds
  std::size_t waiting_ = 0;

  std::atomic<int> log_frames_{0};  // the log's length after the writer's last commit
  std::mutex checkpoint_mu_;
  Connection checkpointer_;
  std::function<void(std::chrono::milliseconds)> pause_;
};

// Makes sure `column` exists in `table` (case-sensitive name match), adding it with
// `declaration` otherwise.
Status ensure_column(Connection& c, std::string_view table, std::string_view column,
                     std::string_view declaration);

// Creates the tables and indexes, runs the column migrations and the recovery of
// interrupted work on an open connection.
Status prepare_schema(Connection& c);

// Creates `data_dir` (and parents), opens the database file in it, sets the pragmas,
// prepares the schema and opens the reading connections and the checkpointer.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir);

}  // namespace palvin::db
