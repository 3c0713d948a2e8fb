// The write-ahead log's cut after a large write: it empties the log, a write goes on while it
// waits for a read of an older commit (it holds neither the writer's lock nor SQLite's write
// lock meanwhile), and a log it could not cut is reported and logged. Without it, ordinary
// writes keep the log within its size limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

namespace {

// Only catches a write that waits for the cut (it would wait for the cut's every round).
constexpr std::chrono::seconds kHangGuard{20};
// 48 rows of 512 KiB: one transaction that leaves a log of about 24 MiB.
constexpr int kLargeRows = 48;
constexpr int kRowBytes = 512 * 1024;

class WalCut : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = db::open_database(dir_.path());
    ASSERT_TRUE(state.ok()) << state.error().display();
    db_ = std::move(state).value();
    ASSERT_TRUE(db_->lock()->exec("CREATE TABLE blobs (v BLOB)").ok());
  }

  void large_write() {
    auto w = db_->lock();
    ASSERT_TRUE(w->exec("BEGIN").ok());
    for (int i = 0; i < kLargeRows; ++i) {
      ASSERT_TRUE(w->exec("INSERT INTO blobs VALUES (zeroblob(" + std::to_string(kRowBytes) + "))").ok());
    }
    ASSERT_TRUE(w->exec("COMMIT").ok());
  }

  static std::int64_t rows(db::ReadAccess& g) {
    auto stmt = g->prepare("SELECT COUNT(*) FROM blobs");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step_row().ok());
    return stmt->int64(0);
  }

  std::uintmax_t log_bytes() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(dir_.path() / (std::string(db::kDatabaseFileName) + "-wal"), ec);
    return ec ? 0 : n;
  }

  TempDir dir_;
  std::unique_ptr<db::DbState> db_;
};

TEST_F(WalCut, AWriteGoesOnWhileTheCutWaitsForAnOlderReadAndTheLogEndsEmpty) {
  std::optional<db::ReadGuard> old_read(db_->read());
  ASSERT_EQ(rows(*old_read), 0);  // its snapshot: before the large write
  large_write();
  ASSERT_GT(log_bytes(), 2 * static_cast<std::uintmax_t>(db::kWalSizeLimitBytes));

  int pauses = 0;
  bool wrote = false;
  db_->set_wal_cut_pause([&](std::chrono::milliseconds) {
    if (++pauses > 1) return;
    // The cut waits for the older read: a write goes on meanwhile, and the read still sees its commit.
    auto write = std::async(std::launch::async, [&] {
      auto w = db_->lock();
      return w->exec("INSERT INTO blobs VALUES (1)").ok();
    });
    ASSERT_EQ(write.wait_for(kHangGuard), std::future_status::ready) << "the write waited for the cut";
    wrote = write.get();
    EXPECT_EQ(rows(*old_read), 0);
    old_read.reset();
  });
  const db::WalCut cut = db_->cut_wal();

  EXPECT_TRUE(wrote);
  EXPECT_EQ(pauses, 1);  // the first round found the older read, the second cut the log
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.attempts, 2);
  EXPECT_FALSE(cut.last.busy);
  EXPECT_EQ(log_bytes(), 0u);
  auto now = db_->read();
  EXPECT_EQ(rows(now), kLargeRows + 1);
}

// The writer's commits leave the log where it is; the end of the write guard moves it into the
// file, so the next write starts the log over and cuts it to the size limit, with no cut_wal.
TEST_F(WalCut, WritesAloneKeepTheLogWithinItsLimit) {
  large_write();
  ASSERT_GT(log_bytes(), 2 * static_cast<std::uintmax_t>(db::kWalSizeLimitBytes));
  ASSERT_TRUE(db_->lock()->exec("INSERT INTO blobs VALUES (1)").ok());
  EXPECT_LE(log_bytes(), static_cast<std::uintmax_t>(db::kWalSizeLimitBytes));
  auto g = db_->read();
  EXPECT_EQ(rows(g), kLargeRows + 1);
}

TEST_F(WalCut, ALogNotCutIsReportedAndLogged) {
  std::vector<std::string> lines;
  log::Config config;
  config.color = false;
  config.sink = [&](std::string_view l) { lines.emplace_back(l); };
  log::replace_for_tests(config);

  auto old_read = db_->read();
  ASSERT_EQ(rows(old_read), 0);
  large_write();
  std::vector<std::chrono::milliseconds> pauses;
  db_->set_wal_cut_pause([&](std::chrono::milliseconds d) { pauses.push_back(d); });
  const db::WalCut cut = db_->cut_wal();
  log::replace_for_tests(log::Config{});

  EXPECT_FALSE(cut.cut);
  EXPECT_EQ(cut.attempts, db::kWalCutAttempts);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(db::kWalCutAttempts - 1, db::kWalCutPause));
  EXPECT_GT(cut.last.log_frames, cut.last.checkpointed_frames);  // the older read keeps the rest in the log
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(fmt::format("the write-ahead log was not cut after {} tries", db::kWalCutAttempts)),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(fmt::format("{} frames in the log", cut.last.log_frames)), std::string::npos) << lines[0];
  EXPECT_EQ(rows(old_read), 0);
}

}  // namespace
