// The status tables: every stored text reads back to its state, and the SQL conditions built
// from the tables select exactly the active states (and the runs not ended) in a real database.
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

// A stored text of each run state (none for a state without a stored form).
std::string stored_example(const RunStateText& row) {
  switch (row.form) {
    case StoredForm::Whole: return std::string(row.stored);
    case StoredForm::ProgressPrefix: return run_progress_text(row.state, 3, 10);
    case StoredForm::CausePrefix: return run_failed_text(kInterruptedRunCause);
    case StoredForm::None: break;
  }
  return {};
}

bool holds(Connection& c, const std::string& condition, const std::string& status) {
  auto stmt = c.prepare("SELECT " + condition + " FROM (SELECT ?1 AS status)");
  EXPECT_TRUE(stmt.ok()) << condition;
  if (!stmt.ok()) return false;
  stmt->bind(1, status);
  EXPECT_TRUE(stmt->step_row().ok());
  return stmt->int64(0) != 0;
}

// The guard of a run's status writes refuses exactly the endings the table names: every
// stored form of a state that is not active, and no other text, a text no state owns
// included.
TEST(Statuses, RunNotEndedConditionAgreesWithTheTableForEveryState) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  const std::string& not_ended = run_not_ended_condition();
  for (const auto& row : kRunStates) {
    if (row.form == StoredForm::None) continue;
    const std::string text = stored_example(row);
    EXPECT_EQ(holds(*conn, not_ended, text), row.active) << text;
    EXPECT_EQ(holds(*conn, active_run_condition(), text), row.active) << text;
    if (row.form != StoredForm::Whole) {
      const std::string bare(row.stored);
      EXPECT_EQ(holds(*conn, not_ended, bare), row.active) << "the prefix alone: " << bare;
    }
  }
  for (const std::string text : {"crawling", "Done", "CANCELLED", "failed", "done ", ""}) {
    EXPECT_TRUE(holds(*conn, not_ended, text)) << "no state ends as '" << text << "'";
  }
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
