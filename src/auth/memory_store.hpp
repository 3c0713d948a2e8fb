// A credential store held in memory for the life of the process: the dev host's store when
// no folder is named, so it never reaches the desktop keyring and keeps nothing on disk.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "auth/credential_store.hpp"

namespace palvin::auth {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key(service, account));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    entries_[key(service, account)] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return entries_.erase(key(service, account)) > 0;
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace palvin::auth
