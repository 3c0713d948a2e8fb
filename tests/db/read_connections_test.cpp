// The reading connections beside the writer and their guards: each read guard sees one whole
// commit for its whole life and never a write in progress, a read waits only for a reading
// connection and takes the first one freed, a state without a file reads through its writer,
// and a read guard cannot be passed where a write guard is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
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
std::pair<std::int64_t, std::int64_t> read_pair(db::ReadAccess& g) {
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
  std::vector<db::ReadGuard> busy;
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

TEST(ReadConnections, AReadTakesTheFirstReaderFreed) {
  TempDir dir;
  auto db = open_in(dir);
  std::vector<std::optional<db::ReadGuard>> busy;
  for (std::size_t i = 0; i < db::kReadConnections; ++i) busy.emplace_back(db->read());
  auto waiting = std::async(std::launch::async, [&] {
    auto g = db->read();
    return &g.conn();
  });
  // Only once the read waits: it must then be handed the reader freed, whichever it is.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (db->waiting_reads() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(db->waiting_reads(), 1u);
  // Neither the first nor the last taken: a read waiting on a fixed reader in turn would miss it.
  db::Connection* freed = &busy[1]->conn();
  busy[1].reset();
  ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready) << "the read waited on a busy reader";
  EXPECT_EQ(waiting.get(), freed);
}

// A read guard is one read transaction: its first statement takes the last commit, and every
// later statement reads that commit, even when a write commits between two of them. The write
// does not wait for the reader; a read guard taken after the commit sees it, and so does every
// reader once the guard has ended.
TEST(ReadConnections, AReadGuardReadsOneCommitForItsWholeLife) {
  TempDir dir;
  auto db = open_in(dir);
  const auto commit = [&](std::int64_t v) {
    auto w = db->lock();
    ASSERT_TRUE(w->exec("UPDATE pair SET v = " + std::to_string(v)).ok());
  };
  const auto pair_of = [](std::int64_t v) { return std::make_pair(v, v); };
  ASSERT_TRUE(db->lock()->exec("CREATE TABLE pair (k INTEGER PRIMARY KEY, v INTEGER); "
                               "INSERT INTO pair VALUES (1, 0), (2, 0)")
                  .ok());
  std::optional<db::ReadGuard> g(db->read());
  commit(1);  // before the guard's first statement: that statement sees it
  EXPECT_EQ(read_pair(*g), pair_of(1));
  commit(2);  // during the guard's transaction
  EXPECT_EQ(read_pair(*g), pair_of(1));  // a new statement, the same commit
  {
    auto fresh = db->read();
    EXPECT_EQ(read_pair(fresh), pair_of(2));
  }
  g.reset();
  std::vector<db::ReadGuard> all;
  for (std::size_t i = 0; i < db::kReadConnections; ++i) {
    all.push_back(db->read());
    EXPECT_EQ(read_pair(all.back()), pair_of(2)) << "reader " << i;
  }
}

TEST(ReadConnections, AStateWithoutAFileReadsThroughItsWriter) {
  auto mem = db::Connection::open(":memory:");
  ASSERT_TRUE(mem.ok());
  db::DbState db(std::move(mem).value());
  ASSERT_TRUE(db.lock()->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)").ok());
  {
    auto r = db.read();
    auto stmt = r->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->step_row().ok());
    EXPECT_EQ(stmt->int64(0), 1);
    EXPECT_FALSE(r->exec("INSERT INTO t VALUES (2)").ok());  // the writer refuses writes while it reads
  }
  EXPECT_TRUE(db.lock()->exec("INSERT INTO t VALUES (2)").ok());  // and takes them again after
  EXPECT_EQ(db.cut_wal().attempts, 0);                            // no log to cut
}

}  // namespace

// A function that writes takes the write guard; one that only reads takes what both guards
// give. A read guard passed to the writing function does not compile.
namespace guard_types {

Status write_one(db::WriteGuard& g);
Status read_one(db::ReadAccess& g);

static_assert(std::is_invocable_v<decltype(&write_one), db::WriteGuard&>);
static_assert(!std::is_invocable_v<decltype(&write_one), db::ReadGuard&>);
static_assert(std::is_invocable_v<decltype(&read_one), db::ReadGuard&>);
static_assert(std::is_invocable_v<decltype(&read_one), db::WriteGuard&>);
static_assert(!std::is_convertible_v<db::ReadGuard&, db::WriteGuard&>);
static_assert(!std::is_constructible_v<db::WriteGuard, db::ReadGuard&&>);
// Nor can either be sliced into a free-standing ReadAccess that outlives its lock.
static_assert(!std::is_constructible_v<db::ReadAccess, db::WriteGuard&>);
static_assert(!std::is_constructible_v<db::ReadAccess, db::ReadGuard&>);

}  // namespace guard_types
