// Unicode measures over UTF-8 text, decoded with ICU's macros and properties.
#include "audit/page/unicode_text.hpp"

#include "core/ascii.hpp"
#include "core/unicode_space.hpp"

#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace palvin::audit {
namespace {

// Decodes the character at `i` (advancing `i`); an ill-formed sequence gives U+FFFD.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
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

}  // namespace palvin::audit
