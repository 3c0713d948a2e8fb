// Helpers of the link tests: SQL on a Core's database and JSON replies of its commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "support/core_harness.hpp"

namespace palvin::testing {

// Runs SQL that must succeed.
inline void exec_sql(db::DbState& db, const std::string& sql) {
  auto g = db.lock();
  auto st = g.conn().exec(sql);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().text();
}

// The first column of the first row as text ("NULL" for SQL NULL, "<none>" without a row).
inline std::string sql_text(db::DbState& db, const std::string& sql) {
  auto g = db.lock();
  auto stmt = g.conn().prepare(sql);
  if (!stmt.ok()) return "<error " + stmt.error().text() + ">";
  auto row = stmt->step();
  if (!row.ok() || !*row) return "<none>";
  return stmt->is_null(0) ? "NULL" : stmt->text(0);
}

// The first column of every row as text, in result order.
inline std::vector<std::string> sql_rows(db::DbState& db, const std::string& sql) {
  std::vector<std::string> out;
  auto g = db.lock();
  auto stmt = g.conn().prepare(sql);
  if (!stmt.ok()) return {"<error " + stmt.error().text() + ">"};
  for (;;) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    out.push_back(stmt->is_null(0) ? "NULL" : stmt->text(0));
  }
  return out;
}

inline std::int64_t insert_target(db::DbState& db, const std::string& root_url) {
  exec_sql(db, "INSERT INTO targets (root_url) VALUES ('" + root_url + "')");
  return std::stoll(sql_text(db, "SELECT last_insert_rowid()"));
}

// The value of a successful command; a failing test otherwise.
inline nlohmann::json ok_json(CoreHarness& h, const std::string& cmd, const std::string& args) {
  const CommandReply r = h.call(cmd, args);
  EXPECT_TRUE(r.ok) << cmd << " " << args << ": " << r.json;
  return nlohmann::json::parse(r.json, nullptr, false);
}

// The rejection of a failing command as JSON.
inline nlohmann::json error_json(CoreHarness& h, const std::string& cmd, const std::string& args) {
  const CommandReply r = h.call(cmd, args);
  EXPECT_FALSE(r.ok) << cmd << " " << args << ": " << r.json;
  return nlohmann::json::parse(r.json, nullptr, false);
}

// The JSON text of a successful command as the core wrote it (keys in their order).
inline std::string ok_raw(CoreHarness& h, const std::string& cmd, const std::string& args) {
  const CommandReply r = h.call(cmd, args);
  EXPECT_TRUE(r.ok) << cmd << " " << args << ": " << r.json;
  return r.json;
}

// The rejection of a failing command as the core wrote it.
inline std::string error_raw(CoreHarness& h, const std::string& cmd, const std::string& args) {
  const CommandReply r = h.call(cmd, args);
  EXPECT_FALSE(r.ok) << cmd << " " << args << ": " << r.json;
  return r.json;
}

}  // namespace palvin::testing
