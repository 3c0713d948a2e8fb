// A core that finds its data folder held by another refuses to start without touching the
// database: the other's live run keeps its status.
#include <gtest/gtest.h>

#include "app/core.hpp"
#include "db/folder_lock.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

TEST(FolderLock, ASecondCoreOnAHeldFolderRunsNoRecovery) {
  TempDir dir;
  CoreOptions opts;
  opts.data_dir = dir.path();
  auto first = Core::open(opts);
  ASSERT_TRUE(first.ok()) << first.error().display();
  {
    auto guard = (*first)->db().lock();
    ASSERT_TRUE(guard.conn().exec("INSERT INTO targets (root_url) VALUES ('https://a.test/'); "
                            "INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'crawling:1:5')")
                    .ok());
  }

  auto second = Core::open(opts);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(db::is_folder_in_use(second.error())) << second.error().display();
  {
    auto guard = (*first)->db().lock();
    auto stmt = guard.conn().prepare("SELECT status FROM runs WHERE id = 1");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0), "crawling:1:5");  // the live run of the first core is left alone
  }

  first->reset();
  auto third = Core::open(opts);
  ASSERT_TRUE(third.ok()) << third.error().display();
  auto guard = (*third)->db().lock();
  auto stmt = guard.conn().prepare("SELECT status FROM runs WHERE id = 1");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), "failed:Audit was interrupted before completion.");
}
