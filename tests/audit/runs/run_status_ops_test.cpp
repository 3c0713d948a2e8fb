#include <gtest/gtest.h>

#include "audit/runs/run_status_ops.hpp"
#include "audit/seed.hpp"

using namespace palvin;
using palvin::testing::SeedDb;

TEST(RunStatusOps, SetStatusIsGuardedByCancellation) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  auto active = db.run(t, "pending");
  auto cancelled = db.run(t, "cancelled");

  ASSERT_TRUE(audit::set_run_status(db.state(), active, "crawling:0:1").ok());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(active)), "crawling:0:1");
  EXPECT_EQ(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(active)), "NULL");

  ASSERT_TRUE(audit::set_run_status(db.state(), cancelled, "done").ok());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(cancelled)), "cancelled");

  // An unknown run is no error for a status write.
  EXPECT_TRUE(audit::set_run_status(db.state(), 999, "done").ok());
}

TEST(RunStatusOps, IsRunCancelled) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  EXPECT_TRUE(*audit::is_run_cancelled(db.state(), db.run(t, "cancelled")));
  for (const char* s : {"pending", "done", "Cancelled", "cancelled ", "failed:cancelled"}) {
    auto r = audit::is_run_cancelled(db.state(), db.run(t, s));
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_FALSE(*r) << s;
  }
  auto missing = audit::is_run_cancelled(db.state(), 12345);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Database);
}

TEST(RunStatusOps, FailureRecordingReplacesLineBreaksAndSparesCancelledRuns) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  auto run = db.run(t, "crawling:1:2");
  auto cancelled = db.run(t, "cancelled");

  AppError err = AppError::crawl("line one\r\nline two\nend\r");
  audit::record_run_failure(db.state(), run, err);
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)),
            "failed:Crawl error: line one  line two end ");
  EXPECT_NE(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(run)), "NULL");

  audit::record_run_failure(db.state(), cancelled, err);
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(cancelled)), "cancelled");
  EXPECT_EQ(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(cancelled)), "NULL");

  audit::record_run_failure(db.state(), run, AppError::audit_not_found());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)), "failed:Audit not found");
}

TEST(RunStatusOps, CancelOnlyTouchesUnfinishedRuns) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  struct Case {
    const char* status;
    const char* after;
  };
  const Case cases[] = {
      {"pending", "cancelled"},     {"crawling:3:9", "cancelled"}, {"analyzing:0:1", "cancelled"},
      {"scoring", "cancelled"},     {"odd", "cancelled"},          {"done", "done"},
      {"cancelled", "cancelled"},   {"failed:x", "failed:x"},      {"failed:", "failed:"},
  };
  for (const auto& c : cases) {
    auto id = db.run(t, c.status);
    ASSERT_TRUE(audit::cancel_run(db.state(), id).ok());
    auto sid = std::to_string(id);
    EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + sid), c.after) << c.status;
    bool changed = std::string(c.status) != c.after;
    EXPECT_EQ(db.text("SELECT completed_at IS NOT NULL FROM runs WHERE id = " + sid), changed ? "1" : "0") << c.status;
  }
  EXPECT_TRUE(audit::cancel_run(db.state(), 777).ok());
}
