// The credential store seen by sign-in: one secret text per (service, account) entry.
// Every failure is an `Io` error carrying the store's own text; the absence of an entry is
// told apart from failures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace palvin::auth {

// Largest entry text a store reads back, and so the largest one written: what sign-in
// stores must be readable at the next start.
inline constexpr std::size_t kMaxCredentialEntryBytes = 256 * 1024;

// The entry that holds the signed-in session.
inline constexpr std::string_view kSessionService = "zav.evarezareva.dud";
inline constexpr std::string_view kSessionAccount = "auth-session";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's text, or nothing when there is no such entry. A text longer than
  // kMaxCredentialEntryBytes is an error.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry's text.
  virtual Status write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Deletes the entry: true when one was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace palvin::auth
