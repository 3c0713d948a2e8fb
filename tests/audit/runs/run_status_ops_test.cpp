/*
 * Tests the run status writes (set_run_status, is_run_cancelled, record_run_failure, cancel_run,
 * interrupt_runs) against a seeded database. Each test seeds one target and runs in chosen
 * statuses, calls one operation, then reads status and completed_at back with SQL through db.text.
 * The rule checked across tests is that a run which has ended (done, cancelled, any failed: text,
 * interrupted) refuses later writes, while a run in progress takes them. Failure recording retries
 * while the database is held, and those tests drive that loop through the clock and sleep injected
 * in ServiceConfig, so no real time passes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audit/runs/run_status_ops.hpp"
#include "audit/seed.hpp"
#include "core/logging.hpp"
#include "db/statuses.hpp"

using namespace palvin;
using palvin::testing::SeedDb;

// A progress text is stored as given and leaves completed_at unset; a cancelled run keeps its
// status even when "done" is written to it.
TEST(RunStatusOps, SetStatusIsGuardedByCancellation) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  auto active = db.run(t, "pending");
  auto cancelled = db.run(t, "cancelled");

  ASSERT_TRUE(audit::set_run_status(db.state(), active, "crawling:0:1").ok());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(active)), "crawling:0:1");
  // db.text renders SQL NULL as the text "NULL", which is what these comparisons rely on.
  EXPECT_EQ(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(active)), "NULL");

  ASSERT_TRUE(audit::set_run_status(db.state(), cancelled, "done").ok());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(cancelled)), "cancelled");

  // An unknown run is no error for a status write.
  EXPECT_TRUE(audit::set_run_status(db.state(), 999, "done").ok());
}

// Only the exact text "cancelled" counts: other case, a trailing space or a failed: prefix all
// read as not cancelled, and a missing run gives a Database error rather than false.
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

  // Each CR and each LF becomes one space, so "\r\n" turns into two spaces: "line one\r\nline
  // two\nend\r" is stored as "line one  line two end ", after "failed:" and the error's "Crawl
  // error: " prefix.
  AppError err = AppError::crawl("line one\r\nline two\nend\r");
  audit::record_run_failure(db.state(), ServiceConfig{}, run, err);
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)),
            "failed:Crawl error: line one  line two end ");
  // A recorded failure ends the run, so completed_at is filled in.
  EXPECT_NE(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(run)), "NULL");

  // A cancelled run is spared: neither its status nor completed_at changes.
  audit::record_run_failure(db.state(), ServiceConfig{}, cancelled, err);
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(cancelled)), "cancelled");
  EXPECT_EQ(db.text("SELECT completed_at FROM runs WHERE id = " + std::to_string(cancelled)), "NULL");

  auto other = db.run(t, "scoring");
  // An audit-not-found error is stored with its own text and no "Crawl error: " prefix.
  audit::record_run_failure(db.state(), ServiceConfig{}, other, AppError::audit_not_found());
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(other)), "failed:Audit not found");
}

// Once a run has ended (done, cancelled, failed, interrupted by a quit), no later write of
// its task changes its status or completed_at; a run in progress takes every write.
TEST(RunStatusOps, EndedRunsRefuseEveryLaterStatusWrite) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  using Write = std::function<void(std::int64_t)>;
  // Each write takes the run id; an ASSERT inside one of these lambdas returns only from the
  // lambda, not from the test.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"progress", [&](std::int64_t id) { ASSERT_TRUE(audit::set_run_status(db.state(), id, "analyzing:1:1").ok()); }},
      {"done", [&](std::int64_t id) { ASSERT_TRUE(audit::set_run_status(db.state(), id, "done").ok()); }},
      {"failure", [&](std::int64_t id) { audit::record_run_failure(db.state(), ServiceConfig{}, id, AppError::crawl("x")); }},
      {"cancel", [&](std::int64_t id) { ASSERT_TRUE(audit::cancel_run(db.state(), id).ok()); }},
      {"interrupt", [&](std::int64_t id) { ASSERT_TRUE(audit::interrupt_runs(db.state(), {id}).ok()); }},
  };
  // The interrupted text comes from the same helper the store uses, so this test follows any
  // change to that wording.
  const std::string interrupted = db::run_failed_text(db::kInterruptedRunCause);
  for (const std::string& ended : {std::string("done"), std::string("cancelled"), std::string("failed:x"), interrupted}) {
    for (const auto& [name, write] : writes) {
      // A fresh run for each write keeps one write's effect from hiding another's.
      auto id = db.run(t, ended);
      write(id);
      // The trailing " 1" means completed_at is still NULL, as seeded, so no write set it on an
      // ended run.
      EXPECT_EQ(db.text("SELECT status || ' ' || (completed_at IS NULL) FROM runs WHERE id = " + std::to_string(id)),
                ended + " 1")
          << name << " on " << ended;
    }
  }
  for (const char* active : {"pending", "crawling:0:5", "analyzing:0:1", "scoring"}) {
    for (const auto& [name, write] : writes) {
      auto id = db.run(t, active);
      write(id);
      // For runs in progress only a change of status is checked, since each write leaves a
      // different text.
      EXPECT_NE(db.text("SELECT status FROM runs WHERE id = " + std::to_string(id)), active) << name << " on " << active;
    }
  }
}

TEST(RunStatusOps, InterruptRunsMarksOnlyTheRunsInProgress) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  const auto crawling = db.run(t, "crawling:1:5");
  const auto scoring = db.run(t, "scoring");
  const auto done = db.run(t, "done");
  const auto cancelled = db.run(t, "cancelled");
  const auto untouched = db.run(t, "pending");
  // Done and cancelled runs in the list, an unknown id and an empty list are all accepted without
  // error; only the two runs in progress are marked.
  ASSERT_TRUE(audit::interrupt_runs(db.state(), {crawling, scoring, done, cancelled, 987654}).ok());
  ASSERT_TRUE(audit::interrupt_runs(db.state(), {}).ok());
  const auto row = [&](std::int64_t id) {
    return db.text("SELECT status || ' ' || (completed_at IS NOT NULL) FROM runs WHERE id = " + std::to_string(id));
  };
  const std::string interrupted = db::run_failed_text(db::kInterruptedRunCause) + " 1";
  EXPECT_EQ(row(crawling), interrupted);
  EXPECT_EQ(row(scoring), interrupted);
  EXPECT_EQ(row(done), "done 0");
  EXPECT_EQ(row(cancelled), "cancelled 0");
  // The pending run was not in the list, so it keeps its status even though it has not ended.
  EXPECT_EQ(row(untouched), "pending 0");
}

// A failure write that keeps failing: a temporary trigger on the store's own connection
// refuses every UPDATE of runs the way a database held by another program does.
struct HeldRuns {
  SeedDb& db;
  explicit HeldRuns(SeedDb& d) : db(d) {
    db.exec("CREATE TEMP TRIGGER held BEFORE UPDATE ON runs BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  }
  void release() { db.exec("DROP TRIGGER IF EXISTS temp.held"); }
};

TEST(RunStatusOps, FailureRecordingRetriesWhileTheDatabaseIsHeld) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  auto run = db.run(t, "crawling:1:2");
  HeldRuns held(db);

  // The fake clock moves only when the fake sleep is called; the hold ends after 12 s.
  ServiceConfig::Clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  ServiceConfig services;
  services.now = [&] { return now; };
  services.sleep = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    now += d;
    if (now >= ServiceConfig::Clock::time_point{} + std::chrono::seconds(12)) held.release();
  };
  audit::record_run_failure(db.state(), services, run, AppError::crawl("boom"));
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)), "failed:Crawl error: boom");
  // Tries at 0 s through 11 s fail; the twelfth 1 s pause brings the clock to 12 s and drops the
  // trigger, and the next try succeeds, giving 12 pauses in all.
  EXPECT_EQ(pauses.size(), 12u);
  for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(1'000));
}

TEST(RunStatusOps, FailureRecordingGivesUpAfter30SecondsAndLogsIt) {
  SeedDb db;
  auto t = db.target("https://a.test/");
  auto run = db.run(t, "crawling:1:2");
  HeldRuns held(db);

  std::vector<std::string> lines;
  log::Config config;
  config.color = false;
  config.sink = [&](std::string_view l) { lines.emplace_back(l); };
  // Log lines go to the vector without colour, so the message text can be searched as plain text.
  log::replace_for_tests(config);

  ServiceConfig::Clock::time_point now{};
  int sleeps = 0;
  ServiceConfig services;
  services.now = [&] { return now; };
  services.sleep = [&](std::chrono::milliseconds d) {
    ++sleeps;
    now += d;
  };
  audit::record_run_failure(db.state(), services, run, AppError::crawl("boom"));
  // The default log config is put back before the assertions, so a failing check cannot leave the
  // capturing sink installed.
  log::replace_for_tests(log::Config{});
  held.release();

  // Tries at 0, 1, … 30 s make 31 tries separated by 30 pauses; after the try at 30 s the loop
  // gives up and leaves the status as it was.
  EXPECT_EQ(sleeps, 30);  // tries at 0 s, 1 s, ... 30 s
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)), "crawling:1:2");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not record the failure of run " + std::to_string(run)), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("database is locked"), std::string::npos) << lines[0];
}

// Any status that has not ended, including the unknown text "odd", becomes cancelled with
// completed_at set; done, cancelled and failed: texts, even "failed:" with an empty cause, are
// left as they are, and an unknown run id is no error.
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
