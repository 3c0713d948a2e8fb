// The status tables: every stored text reads back to its state, and the SQL conditions built
// from the tables select exactly the active states in a real database.
#include "db/statuses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace palvin::db {
namespace {

TEST(Statuses, EveryStoredRunTextReadsBackToItsState) {
  for (const auto& row : kRunStates) {
    std::string text;
    switch (row.form) {
      case StoredForm::Whole: text = std::string(row.stored); break;
      case StoredForm::ProgressPrefix: text = run_progress_text(row.state, 3, 10); break;
      case StoredForm::CausePrefix: text = run_failed_text("boom: it broke"); break;
      case StoredForm::None: continue;
    }
    EXPECT_EQ(run_state_from_stored(text), row.state) << text;
  }
  EXPECT_EQ(run_progress_text(RunState::Crawling, 0, 250), "crawling:0:250");
  EXPECT_EQ(run_state_from_stored("crawling"), RunState::Pending) << "a prefix without its colon is unknown";
  EXPECT_EQ(run_state_from_stored("Done"), RunState::Pending) << "stored texts are matched exactly";
}

TEST(Statuses, EveryStoredDiscoveryTextReadsBackToItsState) {
  for (const auto& row : kDiscoveryStates) {
    EXPECT_EQ(discovery_state_from_stored(stored_text(row.state)), row.state) << row.stored;
    EXPECT_EQ(wire_name(row.state), row.wire);
  }
  EXPECT_EQ(discovery_state_from_stored("RUNNING"), DiscoveryState::Pending);
}

std::vector<std::string> select_where(Connection& c, const std::string& condition) {
  auto stmt = c.prepare("SELECT status FROM t WHERE " + condition + " ORDER BY rowid");
  EXPECT_TRUE(stmt.ok());
  std::vector<std::string> out;
  while (*stmt->step()) out.push_back(stmt->text(0));
  return out;
}

TEST(Statuses, ActiveConditionsSelectExactlyTheActiveStates) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (status TEXT)").ok());
  const std::vector<std::string> stored = {"pending", "crawling:1:5", "analyzing:0:5", "scoring", "done",
                                           "failed:x", "cancelled", "running", "crawling", "Pending"};
  for (const auto& s : stored) {
    auto ins = conn->prepare("INSERT INTO t (status) VALUES (?1)");
    ASSERT_TRUE(ins.ok());
    ins->bind(1, s);
    ASSERT_TRUE(ins->run().ok());
  }
  EXPECT_EQ(select_where(*conn, active_run_condition()),
            (std::vector<std::string>{"pending", "crawling:1:5", "analyzing:0:5", "scoring"}));
  EXPECT_EQ(select_where(*conn, active_discovery_condition()), (std::vector<std::string>{"pending", "running"}));
}

}  // namespace
}  // namespace palvin::db
