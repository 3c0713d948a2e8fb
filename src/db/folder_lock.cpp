// The data-folder lock: open (or create) the lock file and flock it exclusively.
#include "db/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace palvin::db {

// Closing any descriptor this lock already holds releases its flock before the other's descriptor
// is taken. The moved-from lock is left at -1, so its destructor closes nothing.
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

Result<FolderLock> lock_data_folder(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return AppError::io(ec.message());
  const std::filesystem::path path = data_dir / kLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppError::io(std::strerror(errno));
  // The descriptor is wrapped before the flock attempt, so every early return below closes it.
  FolderLock lock(fd);
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. A call
  // cut short by a signal is retried.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return AppError::io(std::string(kDataFolderInUse));
    return AppError::io(std::strerror(errno));
  }
  return lock;
}

// The refusal is recognised only by equality with the error lock_data_folder builds for
// EWOULDBLOCK.
bool is_folder_in_use(const AppError& error) { return error == AppError::io(std::string(kDataFolderInUse)); }

}  // namespace palvin::db
