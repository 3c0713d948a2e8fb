// Trimming and collapsing by Unicode white space.
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace palvin {
namespace {

TEST(UnicodeSpace, Trim) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xc2\x85", "x"},                       // U+00A0, U+0085
      {"\xe3\x80\x80x\xe2\x80\x8a\xe2\x80\xa8", "x"},   // U+3000, U+200A, U+2028
      {"\xe1\x9a\x80x\xe2\x80\xaf\xe2\x81\x9f", "x"},   // U+1680, U+202F, U+205F
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
      {"\xc2x", "\xc2x"},                               // a broken sequence stops the trim
      {" \xa0", "\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.want) << "'" << c.in << "'";
}

TEST(UnicodeSpace, Collapse) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  Read \n\t more  ", "Read more"},
      {"a\xc2\xa0\xe3\x80\x80" "b", "a b"},                     // U+00A0 and U+3000 as one run
      {"caf\xc3\xa9  bar", "caf\xc3\xa9 bar"},                   // other characters kept as they are
      {"a\xe2\x80\x8b b", "a\xe2\x80\x8b b"},                   // U+200B is not white space
      {"\xc2 x \xff", "\xc2 x \xff"},                             // broken bytes are kept, never space
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_unicode_space(c.in), c.want) << "'" << c.in << "'";
}

}  // namespace
}  // namespace palvin
