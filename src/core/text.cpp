// Text helpers over UTF-8: checking, repair, white space, measures and case mapping.
#include "core/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace palvin {

// UTF-8 check through ICU's converter, which refuses every ill-formed sequence.
bool is_valid_utf8(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // Preflight only: no destination, so a well-formed input ends in U_BUFFER_OVERFLOW_ERROR.
  u_strFromUTF8(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// UTF-8 repair by maximal ill-formed subsequences.
namespace {

// Length and bounds of the second byte for a lead byte; length 0 for an invalid lead.
struct Lead {
  int continuation_count;
  unsigned char lower;
  unsigned char upper;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes from `i` forming the longest valid prefix of a sequence (the maximal subpart);
// `complete` tells whether it is a whole character.
std::size_t scan_sequence(std::string_view s, std::size_t i, bool& complete) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  complete = false;
  if (lead.continuation_count == 0) return 1;
  std::size_t j = i + 1;
  unsigned char lower = lead.lower, upper = lead.upper;
  for (int k = 0; k < lead.continuation_count; ++k) {
    if (j >= s.size()) return j - i;
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) return j - i;
    ++j;
    lower = 0x80;
    upper = 0xBF;
  }
  complete = true;
  return j - i;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    bool complete = false;
    const std::size_t len = scan_sequence(s, i, complete);
    if (complete) {
      out.append(s.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

// Unicode white space and trimming by it, decoding just enough UTF-8 at both ends.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The White_Space code points above U+007F take two or three bytes in UTF-8.
// Returns the length of the white-space sequence starting at `p`, or 0.
std::size_t space_at(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(p) < 0x80) return is_unicode_space(b(p)) ? 1 : 0;
  if (b(p) == 0xC2 && p + 1 < s.size()) {
    const char32_t c = b(p + 1) & 0x3F;
    return (b(p + 1) & 0xC0) == 0x80 && is_unicode_space(0x80 | c) ? 2 : 0;
  }
  if ((b(p) == 0xE1 || b(p) == 0xE2 || b(p) == 0xE3) && p + 2 < s.size()) {
    if ((b(p + 1) & 0xC0) != 0x80 || (b(p + 2) & 0xC0) != 0x80) return 0;
    const char32_t c = ((b(p) & 0x0F) << 12) | ((b(p + 1) & 0x3F) << 6) | (b(p + 2) & 0x3F);
    return is_unicode_space(c) ? 3 : 0;
  }
  return 0;
}

// The length of a white-space sequence that ends `s`, or 0.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = space_at_end(text.substr(begin, end - begin));
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t p = 0; p < text.size();) {
    if (const std::size_t n = space_at(text, p); n > 0) {
      pending_space = !out.empty();
      p += n;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(text[p++]);
  }
  return out;
}

// Unicode measures over UTF-8 text, decoded with ICU's macros and properties.
namespace {

// Decodes the character at `i` (advancing `i`); an ill-formed sequence gives U+FFFD.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
    } else {
      next_char(text, i);
    }
    ++n;
  }
  return n;
}

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    bool white;
    if (b < 0x80) {
      // The ASCII members of White_Space: tab, line feed, vertical tab, form feed, carriage
      // return and space.
      white = b == ' ' || (b >= 0x09 && b <= 0x0D);
      ++i;
    } else {
      white = is_unicode_space(static_cast<char32_t>(next_char(text, i)));
    }
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lowercase(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view prefix_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      next_char(text, i);
    }
  }
  return text.substr(0, i);
}

}  // namespace palvin
