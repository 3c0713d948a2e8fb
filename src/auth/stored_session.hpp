// StoredSession: the signed-in session as kept in the credential store, and its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace palvin::auth {

struct StoredSession {
  std::string access_token;
  std::string id_token;
  std::string refresh_token;  // empty when the provider returned none
  std::string token_type;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string sub;
  std::optional<std::string> email;
  std::vector<std::string> groups;

  bool operator==(const StoredSession&) const = default;
};

// Compact JSON, keys in declaration order, email null when absent.
std::string serialize_stored_session(const StoredSession& session);

// Strict reading: the seven required keys with their types, email absent or null or a
// string, no duplicate keys, nothing after the object. The error's text() is the JSON
// reader's text (never quoting the input).
Result<StoredSession> parse_stored_session(std::string_view text);

}  // namespace palvin::auth
