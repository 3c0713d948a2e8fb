// Small helpers for the sign-in records read from JSON.
#pragma once

#include <string>
#include <string_view>

#include "core/json_read.hpp"

namespace palvin::auth {

// The member `key` as a string; ReadError when missing or of another type.
inline std::string read_string_field(const json::Json& obj, std::string_view key) {
  return json::read_string(json::field(obj, key));
}

// A JSON reader's text without the input it quotes after "; last read:", for documents that
// carry secrets (token replies, stored sessions, token payloads).
inline std::string without_quoted_input(std::string text) {
  const auto at = text.find("; last read:");
  if (at != std::string::npos) text.erase(at);
  return text;
}

}  // namespace palvin::auth
