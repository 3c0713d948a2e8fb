// Text helpers over UTF-8 in one place: ASCII case for protocol text, UTF-8 checking and
// repair, Unicode white space, counting in scalar values, and Unicode lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palvin {

// --- ASCII case (header names, HTML attribute values, tokens) ---

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when only ASCII letters differ in case; other bytes compare exactly.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ASCII white space as HTML and HTTP tokens know it: tab, line feed, form feed, carriage
// return and space.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when every byte of `s` is ASCII (below 0x80).
constexpr bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// --- Header text ---

// True when `s` holds a byte below 0x20 other than tab, or DEL: text that cannot go into an
// HTTP header line.
constexpr bool has_control_characters(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Why a user agent with control characters is refused: when it is saved, and when a client
// is built with one (a setting stored before it was refused at save).
inline constexpr std::string_view kUserAgentControlText = "The user agent contains control characters and cannot be sent.";

// --- UTF-8 ---

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by U+FFFD (as UTF-8 decoding does).
std::string replace_invalid_utf8(std::string_view s);

// --- Unicode white space ---

// True for the 25 code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not valid UTF-8
// are never white space and stop the trim.
std::string_view trim_unicode_space(std::string_view text);

// `text` with each run of Unicode white space as one space and none at either end. Bytes
// that are not valid UTF-8 are never white space and are kept as they are.
std::string collapse_unicode_space(std::string_view text);

// --- Measures and case mapping ---

// Number of Unicode scalar values in UTF-8 text; each ill-formed byte sequence counts as
// one character (as it would after decoding with replacement).
std::size_t char_count(std::string_view text);

// Number of non-empty pieces of `text` separated by Unicode white space.
std::size_t word_count(std::string_view text);

// Full Unicode lower-casing (context-sensitive mappings such as the final sigma included).
std::string unicode_lower(std::string_view text);

// The first `max_chars` characters of `text` (never cutting a character in two).
std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

}  // namespace palvin
