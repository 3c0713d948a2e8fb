// Unicode white space and trimming by it, decoding just enough UTF-8 at both ends.
#include "core/unicode_space.hpp"

#include <cstddef>

namespace palvin {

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

}  // namespace palvin
