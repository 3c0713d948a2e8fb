// ASCII-only case helpers for protocol tokens (header names, charsets, attribute values
// that HTML compares ignoring ASCII case); every other byte is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace palvin {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy with the ASCII letters lower-cased.
std::string ascii_lowercase(std::string_view s);

// Equal when lower-casing ASCII letters makes them equal.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace palvin
