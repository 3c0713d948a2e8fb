// The data-folder lock: one holder at a time, released with its holder.
#include <gtest/gtest.h>

#include "db/folder_lock.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

TEST(FolderLock, OneHolderAtATime) {
  TempDir dir;
  // Neither nested nor data exists yet, so taking the lock must also create the folders before
  // writing the lock file.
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
  // The moved-out lock value dies at the end of the block above, and only then can the same folder
  // be locked again.
  EXPECT_TRUE(db::lock_data_folder(folder).ok());
}
