// DbState: the process's one writing connection and its reading connections, each behind a
// mutex; schema and start-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace palvin::db {

inline constexpr const char* kDatabaseFileName = "palvin_audit.db";
// Connections that only read, opened beside the writer on the same file. In WAL mode each
// one reads the last commit while the writer works, so a read never waits for a write.
inline constexpr std::size_t kReadConnections = 4;
// The size the write-ahead log is cut back to when it is reset (and what the checkpoint
// after a large store leaves at most).
inline constexpr std::int64_t kWalSizeLimitBytes = 8 * 1024 * 1024;

// The locked connection; the lock is released when the guard goes out of scope.
class DbGuard {
 public:
  DbGuard(std::unique_lock<std::mutex> lk, Connection& c) : lk_(std::move(lk)), c_(&c) {}
  Connection& conn() { return *c_; }
  Connection* operator->() { return c_; }
  Connection& operator*() { return *c_; }

 private:
  std::unique_lock<std::mutex> lk_;
  Connection* c_;
};

class DbState {
 public:
  // A state with the writer only: read() hands out the writer too (an in-memory database
  // has no file that a second connection could open).
  explicit DbState(Connection writer) : conn_(std::move(writer)) {}
  // A state whose reads go to `readers`, connections on the writer's file that refuse writes.
  DbState(Connection writer, std::vector<Connection> readers);

  // The writer, locked (a std::mutex cannot be left broken by a holder, so this cannot
  // fail). Every write goes through it, and so does a read that must be in one locked
  // step with the write it decides.
  DbGuard lock();
  // A reading connection, locked: a free one when there is one, otherwise the next in
  // turn once its current read ends. It sees the last commit and refuses writes.
  DbGuard read();

 private:
  struct Reader {
    std::mutex mu;
    Connection conn;
  };

  std::mutex mu_;
  Connection conn_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<std::size_t> next_reader_{0};
};

// Makes sure `column` exists in `table` (case-sensitive name match), adding it with
// `declaration` otherwise.
Status ensure_column(Connection& c, std::string_view table, std::string_view column,
                     std::string_view declaration);

// Creates the tables and indexes, runs the column migrations and the recovery of
// interrupted work on an open connection.
Status prepare_schema(Connection& c);

// Moves what the write-ahead log holds into the database file and cuts the log to zero
// bytes. Readers keep reading meanwhile; it waits (up to the busy timeout) only for reads
// that started before the log was moved. Meant for the writer after a large store.
Status truncate_wal(Connection& writer);

// Creates `data_dir` (and parents), opens the database file in it, sets the pragmas,
// prepares the schema and opens the reading connections.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir);

}  // namespace palvin::db
