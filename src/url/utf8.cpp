// UTF-8 repair for URL input: the parser works on bytes and relies on valid UTF-8.
#include "url/detail.hpp"

namespace palvin::url::detail {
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

}  // namespace palvin::url::detail
