// DbState: the process's one database connection behind a mutex; schema and start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "db/sqlite.hpp"

namespace palvin::db {

inline constexpr const char* kDatabaseFileName = "palvin_audit.db";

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
  explicit DbState(Connection c) : conn_(std::move(c)) {}
  // Acquires the lock (a std::mutex cannot be left broken by a holder, so this cannot fail).
  DbGuard lock();

 private:
  std::mutex mu_;
  Connection conn_;
};

// Makes sure `column` exists in `table` (case-sensitive name match), adding it with
// `declaration` otherwise.
Status ensure_column(Connection& c, std::string_view table, std::string_view column,
                     std::string_view declaration);

// Creates the tables and indexes, runs the column migrations and the recovery of
// interrupted work on an open connection.
Status prepare_schema(Connection& c);

// Creates `data_dir` (and parents), opens the database file in it, sets the pragmas and
// prepares the schema.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir);

}  // namespace palvin::db
