// File-backed credential entries.
#include "auth/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace palvin::auth {
namespace {

// Allows ASCII letters, digits, '.', '-' and '_', and refuses an empty name or one starting with
// '.'. So no name can be '.' or '..', start hidden, or hold a path separator.
bool plain_name(std::string_view s) {
  if (s.empty() || s.front() == '.') return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppError os_error(std::string_view what, int err) {
  // The message carries the what-text, the OS description and the number, as "what: description
  // (os error N)".
  return AppError::io(fmt::format("{}: {} (os error {})", what, std::strerror(err), err));
}

}  // namespace

Result<std::filesystem::path> FileCredentialStore::entry_path(std::string_view service, std::string_view account) const {
  if (!plain_name(service) || !plain_name(account)) return AppError::io("invalid credential entry name");
  // Both names go into one file name joined by '--': service "a" and account "b" give dir_/a--b.
  return dir_ / fmt::format("{}--{}", service, account);
}

Result<std::optional<std::string>> FileCredentialStore::read(std::string_view service, std::string_view account) {
  PALVIN_TRY(const auto path, entry_path(service, account));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the absent entry and not an error; any other open failure is an error.
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_error("cannot open credential entry", errno);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return os_error("cannot read credential entry", err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk of up to 4096 bytes, so an oversized file is refused as soon as
    // more than 262144 bytes have been read, without reading the rest.
    if (text.size() > kMaxCredentialEntryBytes) {
      ::close(fd);
      return AppError::io(fmt::format("credential entry is larger than {} bytes", kMaxCredentialEntryBytes));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Status FileCredentialStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  PALVIN_TRY(const auto path, entry_path(service, account));
  // Creates only the last folder level, readable by the owner alone. An existing folder is used as
  // it is, whatever its mode.
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return os_error("cannot create credential folder", errno);
  // The text goes to a side file first and is then renamed over the entry, so a reader sees either
  // the old text or the whole new one.
  const auto temp = path.string() + ".new";
  // The 0600 mode applies only when the file is created. O_TRUNC empties a side file left over
  // from an earlier write.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot write credential entry", errno);
  std::size_t done = 0;
  // Writes can be partial, so the loop continues from `done` until every byte is written.
  while (done < secret.size()) {
    const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return os_error("cannot write credential entry", err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Both fsync and close run even when fsync fails; the fsync error is the one reported.
  const int sync_err = ::fsync(fd) != 0 ? errno : 0;
  const int close_err = ::close(fd) != 0 ? errno : 0;
  if (sync_err != 0 || close_err != 0) {
    const int err = sync_err != 0 ? sync_err : close_err;
    ::unlink(temp.c_str());
    return os_error("cannot write credential entry", err);
  }
  // rename replaces an existing entry in one step within the folder.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error("cannot write credential entry", err);
  }
  return {};
}

Result<bool> FileCredentialStore::remove(std::string_view service, std::string_view account) {
  PALVIN_TRY(const auto path, entry_path(service, account));
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return os_error("cannot delete credential entry", errno);
}

}  // namespace palvin::auth
