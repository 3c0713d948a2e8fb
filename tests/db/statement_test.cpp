// Statement wrapper: failed binds surface at the next step, single-row queries.
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

namespace {

class Statement : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open(dir_.path() / "t.db");
    ASSERT_TRUE(c.ok());
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_.exec("CREATE TABLE t (v INTEGER)").ok());
  }
  // dir_ is declared before conn_, so the connection closes before the temporary folder is
  // removed.
  TempDir dir_;
  db::Connection conn_;
};

TEST_F(Statement, BindOutOfRangeFailsTheRunAndWritesNothing) {
  auto st = conn_.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(st.ok());
  // bind returns the statement for chaining; the failure on index 2 is held and only surfaces when
  // run is called.
  st->bind(1, std::int64_t{7}).bind(2, std::int64_t{8});  // there is no ?2
  const Status s = st->run();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("bind failed"), std::string::npos) << s.error().text();
  auto count = conn_.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step_row().ok());
  // No rows: the valid first bind did not get through either, the whole run was refused.
  EXPECT_EQ(count->int64(0), 0);
}

TEST_F(Statement, ResetClearsAFailedBind) {
  auto st = conn_.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(st.ok());
  st->bind(3, std::int64_t{1});
  EXPECT_FALSE(st->run().ok());
  // reset drops the held bind failure, so a valid bind and run then succeed.
  st->reset();
  st->bind(1, std::int64_t{5});
  EXPECT_TRUE(st->run().ok());
}

TEST_F(Statement, StepRowRefusesAnEmptyResult) {
  auto st = conn_.prepare("SELECT v FROM t WHERE v = 1");
  ASSERT_TRUE(st.ok());
  const Status s = st->step_row();
  ASSERT_FALSE(s.ok());
  // A result with no row is an error for step_row, with this exact text.
  EXPECT_EQ(s.error().text(), "Query returned no rows");
}

}  // namespace
