// The exclusive lock on a data folder: an flock on a lock file beside the database, held
// for the life of the process's core, so a second process never runs start-up recovery on
// (or writes to) a database another process is using.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace palvin::db {

inline constexpr const char* kLockFileName = "palvin_audit.lock";
inline constexpr std::string_view kDataFolderInUse = "The data folder is in use by another process.";

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend Result<FolderLock> lock_data_folder(const std::filesystem::path& data_dir);
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `data_dir` (and parents) and takes the lock without waiting. A folder locked by
// another process (or by another lock of this one) is the Io error kDataFolderInUse; other
// failures are Io errors with the system's text.
Result<FolderLock> lock_data_folder(const std::filesystem::path& data_dir);

// Whether `error` is the refusal of a folder that is in use.
bool is_folder_in_use(const AppError& error);

}  // namespace palvin::db
