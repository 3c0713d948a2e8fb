/*
 * Builds at compile time a 256-entry table holding, for each byte, one bit per encode set.
 * Membership tests, encoding and decoding all read that table. percent_encode_append copies bytes
 * outside the set in runs and writes bytes in the set as escapes. percent_decode turns valid "%XX"
 * escapes back into bytes.
 */
#include "url/percent_encoding.hpp"

#include <array>

namespace palvin::url {
namespace {

// One bit per set: bit k set when the byte belongs to the set with index k.
constexpr std::array<unsigned char, 256> build_table() {
  std::array<unsigned char, 256> t{};
  // Sets the bit of `first` and of every later set up to FormUrlencoded; the eight sets use bits
  // 0..7, which fit in an unsigned char.
  auto add_from = [&t](EncodeSet first, unsigned char c) {
    for (int s = static_cast<int>(first); s <= static_cast<int>(EncodeSet::FormUrlencoded); ++s)
      t[c] |= static_cast<unsigned char>(1u << s);
  };
  for (int c = 0; c < 0x20; ++c) add_from(EncodeSet::C0Control, static_cast<unsigned char>(c));
  for (int c = 0x7F; c < 0x100; ++c) add_from(EncodeSet::C0Control, static_cast<unsigned char>(c));
  // Fragment: space " < > `. Query: space " # < > (no backtick). Special-query: query + '.
  for (unsigned char c : {' ', '"', '<', '>'}) add_from(EncodeSet::Fragment, c);
  // The backtick and, below, the apostrophe each set a single bit, so '`' is in Fragment but not
  // Query, and '\'' is in SpecialQuery but not in Path.
  t['`'] |= 1u << static_cast<int>(EncodeSet::Fragment);
  add_from(EncodeSet::Query, '#');
  t['\''] |= 1u << static_cast<int>(EncodeSet::SpecialQuery);
  // Path builds on the query set (not on the special-query set).
  for (unsigned char c : {'?', '`', '{', '}'}) add_from(EncodeSet::Path, c);
  for (unsigned char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '^', '|'})
    add_from(EncodeSet::Userinfo, c);
  for (unsigned char c : {'$', '%', '&', '+', ','}) add_from(EncodeSet::Component, c);
  for (unsigned char c : {'!', '\'', '(', ')', '~'}) add_from(EncodeSet::FormUrlencoded, c);
  return t;
}

constexpr std::array<unsigned char, 256> kTable = build_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (kTable[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned bit = 1u << static_cast<int>(set);
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // Bytes outside the set stay in the pending run, so "a b" in Fragment appends "a", then "%20",
    // then "b"; space_as_plus catches a space even in C0Control.
    if (!(kTable[c] & bit) && !(space_as_plus && c == ' ')) continue;
    out.append(input.data() + run, i - run);
    run = i + 1;
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      // High nibble, then low nibble: 0xE9 gives "%E9".
      const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(enc, 3);
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two bytes must follow the '%', so a trailing "%4" or "%zz" is copied as it is, while "%41"
    // gives 'A'.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace palvin::url
