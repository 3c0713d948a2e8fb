/*
 * Checks is_valid_utf8 against well-formed and ill-formed byte strings, each labelled with why it
 * is valid or not.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

TEST(Utf8, AcceptsWellFormedAndRefusesIllFormedText) {
  struct Case {
    // std::string rather than const char*, so the embedded-NUL case keeps all three bytes.
    std::string text;
    bool valid;
    const char* why;
  };
  const Case cases[] = {
      {"", true, "empty"},
      {std::string("a\0b", 3), true, "embedded NUL"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "two-, three- and four-byte sequences"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\xFF", false, "byte never used"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xE0\x80\xAF", false, "overlong slash"},
      {"\xED\xA0\x80", false, "surrogate"},
      {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
      {"ok\xE2\x82", false, "truncated at the end"},
      {"\x80z", false, "lone continuation byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(palvin::is_valid_utf8(c.text), c.valid) << c.why;
}
