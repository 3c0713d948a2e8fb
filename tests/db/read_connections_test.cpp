// The reading connections beside the writer: each read sees a whole commit and never a
// write in progress, a read waits only for a reading connection, and a state without a
// file reads through its writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

namespace {

// Only catches a read that never gets a connection.
constexpr std::chrono::seconds kHangGuard{20};

std::unique_ptr<db::DbState> open_in(const TempDir& dir) {
  auto state = db::open_database(dir.path());
  EXPECT_TRUE(state.ok()) << state.error().display();
  return std::move(state).value();
}

// The two values of the `pair` table, which every commit sets equal.
std::pair<std::int64_t, std::int64_t> read_pair(db::DbGuard& g) {
  auto stmt = g->prepare("SELECT (SELECT v FROM pair WHERE k = 1), (SELECT v FROM pair WHERE k = 2)");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->step_row().ok());
  return {stmt->int64(0), stmt->int64(1)};
}

TEST(ReadConnections, ReadersSeeWholeCommitsOnlyWhileTheWriterWorks) {
  TempDir dir;
  auto db = open_in(dir);
  ASSERT_TRUE(db->lock()->exec("CREATE TABLE pair (k INTEGER PRIMARY KEY, v INTEGER); "
                               "INSERT INTO pair VALUES (1, 0), (2, 0)")
                  .ok());
  constexpr int kCommits = 300;
  std::atomic<bool> done{false};
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 1; i <= kCommits; ++i) {
      auto g = db->lock();
      EXPECT_TRUE(g->exec("BEGIN").ok());
      EXPECT_TRUE(g->exec("UPDATE pair SET v = " + std::to_string(i) + " WHERE k = 1").ok());
      std::this_thread::yield();  // a reader may come in between the two halves
      EXPECT_TRUE(g->exec("UPDATE pair SET v = " + std::to_string(i) + " WHERE k = 2").ok());
      EXPECT_TRUE(g->exec("COMMIT").ok());
    }
    done = true;
  });
  std::vector<std::future<void>> readers;
  for (std::size_t r = 0; r < 2 * db::kReadConnections; ++r) {
    readers.push_back(std::async(std::launch::async, [&] {
      std::int64_t last = 0;
      while (!done) {
        auto g = db->read();
        auto [a, b] = read_pair(g);
        EXPECT_EQ(a, b);      // never half of a commit
        EXPECT_GE(a, last);   // never an older commit than one already seen
        last = a;
      }
    }));
  }
  ASSERT_EQ(writer.wait_for(kHangGuard * 3), std::future_status::ready);
  for (auto& r : readers) ASSERT_EQ(r.wait_for(kHangGuard), std::future_status::ready);
  auto g = db->read();
  EXPECT_EQ(read_pair(g), std::make_pair(std::int64_t{kCommits}, std::int64_t{kCommits}));
}

TEST(ReadConnections, AReadWaitsOnlyForAReadingConnection) {
  TempDir dir;
  auto db = open_in(dir);
  std::vector<db::DbGuard> busy;
  for (std::size_t i = 0; i < db::kReadConnections; ++i) busy.push_back(db->read());
  auto writer = db->lock();  // neither the writer nor the busy readers are offered
  auto waiting = std::async(std::launch::async, [&] {
    auto g = db->read();
    return g->exec("SELECT 1").ok();
  });
  busy.clear();
  ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(ReadConnections, AStateWithoutAFileReadsThroughItsWriter) {
  auto mem = db::Connection::open(":memory:");
  ASSERT_TRUE(mem.ok());
  db::DbState db(std::move(mem).value());
  {
    auto w = db.lock();
    ASSERT_TRUE(w->exec("CREATE TABLE t (v INTEGER)").ok());
  }
  auto r = db.read();
  EXPECT_TRUE(r->exec("INSERT INTO t VALUES (1)").ok());  // the same connection as the writer
}

}  // namespace
