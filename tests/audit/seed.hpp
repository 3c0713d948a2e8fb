// Seeding helpers for audit tests: rows written straight into a real database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {

// A database file with the real schema in a temporary folder, or a borrowed one (a Core's).
class SeedDb {
 public:
  SeedDb() {
    dir_ = std::make_unique<TempDir>();
    auto r = db::open_database(dir_->path());
    if (!r.ok()) throw std::runtime_error(r.error().display());
    owned_ = std::move(r).value();
    state_ = owned_.get();
  }
  explicit SeedDb(db::DbState& borrowed) : state_(&borrowed) {}
  db::DbState& state() { return *state_; }

  // Runs SQL that must succeed.
  void exec(const std::string& sql) {
    auto g = state_->lock();
    auto st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().text();
  }
  // The first column of the first row as text ("NULL" for SQL NULL, "<none>" without a row).
  std::string text(const std::string& sql) {
    auto g = state_->lock();
    auto stmt = g->conn().prepare(sql);
    if (!stmt.ok()) return "<error " + stmt.error().text() + ">";
    auto row = stmt->step();
    if (!row.ok() || !*row) return "<none>";
    return stmt->is_null(0) ? "NULL" : stmt->text(0);
  }
  std::int64_t target(const std::string& root_url) {
    exec("INSERT INTO targets (root_url) VALUES ('" + root_url + "')");
    return last_id();
  }
  std::int64_t run(std::int64_t target_id, const std::string& status, const std::string& mode = "\"SingleUrl\"",
                   bool local = true) {
    exec("INSERT INTO runs (target_id, mode, status, local_applicable) VALUES (" + std::to_string(target_id) + ", '" +
         mode + "', '" + status + "', " + (local ? "1" : "0") + ")");
    return last_id();
  }
  std::int64_t last_id() {
    auto g = state_->lock();
    return g->conn().last_insert_rowid();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<db::DbState> owned_;
  db::DbState* state_ = nullptr;
};

}  // namespace palvin::testing
