// The data-folder lock: one holder at a time, released with its holder, and a core that
// finds its folder held refuses to start without touching the database.
#include <gtest/gtest.h>

#include "core/core.hpp"
#include "db/folder_lock.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

TEST(FolderLock, OneHolderAtATime) {
  TempDir dir;
  const auto folder = dir.path() / "nested" / "data";
  auto first = db::lock_data_folder(folder);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_TRUE(std::filesystem::exists(folder / db::kLockFileName));

  auto second = db::lock_data_folder(folder);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(second.error().text(), "The data folder is in use by another process.");
  EXPECT_TRUE(db::is_folder_in_use(second.error()));

  { auto released = std::move(first).value(); }
  EXPECT_TRUE(db::lock_data_folder(folder).ok());
}

TEST(FolderLock, ASecondCoreOnAHeldFolderRunsNoRecovery) {
  TempDir dir;
  CoreOptions opts;
  opts.data_dir = dir.path();
  auto first = Core::open(opts);
  ASSERT_TRUE(first.ok()) << first.error().display();
  {
    auto guard = (*first)->db().lock();
    ASSERT_TRUE(guard->conn().exec("INSERT INTO targets (root_url) VALUES ('https://a.test/'); "
                            "INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'crawling:1:5')")
                    .ok());
  }

  auto second = Core::open(opts);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(db::is_folder_in_use(second.error())) << second.error().display();
  {
    auto guard = (*first)->db().lock();
    auto stmt = guard->conn().prepare("SELECT status FROM runs WHERE id = 1");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0), "crawling:1:5");  // the live run of the first core is left alone
  }

  first->reset();
  auto third = Core::open(opts);
  ASSERT_TRUE(third.ok()) << third.error().display();
  auto guard = (*third)->db().lock();
  auto stmt = guard->conn().prepare("SELECT status FROM runs WHERE id = 1");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), "failed:Audit was interrupted before completion.");
}
