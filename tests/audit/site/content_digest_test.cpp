// Body-text digests and title keys used for duplicate grouping.
#include "audit/site/content_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace palvin::audit {
namespace {

// The first two texts differ only in case, punctuation and spacing, and they share a digest.
// "hello world" gets a different digest, so these fixed hashes pin the exact normalisation, not
// just equality.
TEST(ContentDigest, NormalisesCasePunctuationAndSpacing) {
  struct Case {
    const char* text;
    const char* sha256;
  };
  const Case cases[] = {
      {"Hello,   World!", "9e1b04359ce9f650852b7f468eb9cbaa8198d8678a7ddce5caaeb123b76439ff"},
      {"...hello\n\tWORLD?!", "9e1b04359ce9f650852b7f468eb9cbaa8198d8678a7ddce5caaeb123b76439ff"},
      {"hello world", "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9"},
      {"\xC3\x84" "B", "72d5766a1401875c79e86c9824e3b673b42abcee8b5c6360fed9f27cbe5e4c9d"},       // ÄB
      {"\xC4\xB0" "X", "3a1388999f6f65d8fc590973ac603fa97499dd993c2954a4f118f0ee2cf69a74"},       // İX: two-character mapping
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digest_body_text(c.text).hex(), c.sha256);
  }
  // Ten letters are counted; the comma, space and exclamation mark are not.
  EXPECT_EQ(digest_body_text("Hello, World!").alphanumerics, 10u);
}

TEST(ContentDigest, GroupsOnlyFromFiveHundredAlphanumerics) {
  std::string text;
  // Each of the 499 passes adds one letter, and every seventh pass also adds a space, giving
  // exactly 499 alphanumerics. Appending "!z" makes the 500th, the smallest count that gets a
  // group digest.
  for (int i = 0; i < 499; ++i) text += (i % 7 == 0) ? "a " : "b";
  const auto count = digest_body_text(text).alphanumerics;
  ASSERT_EQ(count, 499u);
  EXPECT_FALSE(content_group_digest(text).has_value());
  text += "!z";
  ASSERT_TRUE(content_group_digest(text).has_value());
  EXPECT_EQ(content_group_digest(text)->alphanumerics, 500u);
}

TEST(ContentDigest, UnicodeDigitsAndLettersCountAsAlphanumeric) {
  // Arabic-Indic digit five, Greek small alpha, a superscript two (other number), an em dash.
  EXPECT_EQ(digest_body_text("\xD9\xA5\xCE\xB1\xC2\xB2\xE2\x80\x94").alphanumerics, 3u);
}

TEST(TitleKey, TrimsUnicodeWhiteSpaceAndLowersAsciiOnly) {
  // No-break and ideographic spaces are trimmed like ASCII white space.
  EXPECT_EQ(title_group_key("  About Us \xC2\xA0\xE3\x80\x80"), "about us");
  EXPECT_EQ(title_group_key("ABOUT us"), "about us");
  EXPECT_EQ(title_group_key("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // Été keeps its capital É
  EXPECT_NE(title_group_key("\xC3\x89t\xC3\xA9"), title_group_key("\xC3\xA9t\xC3\xA9"));
  // Empty and all-white-space titles have no key.
  EXPECT_FALSE(title_group_key("").has_value());
  EXPECT_FALSE(title_group_key(" \t\n\xC2\xA0").has_value());
}

}  // namespace
}  // namespace palvin::audit
