/*
 * Tests the stored text forms of finding category and severity, the JSON list of stored findings,
 * and the text helpers that build finding output. Unknown category or severity text falls back to
 * a default instead of failing. Numbers round on their exact binary value, placeholders fill once
 * and in order, and evidence is cut by character count, never inside a character.
 */
#include <gtest/gtest.h>

#include "audit/page/finding.hpp"
#include "audit/page/finding_text.hpp"
#include "core/text.hpp"

using namespace palvin;
using namespace palvin::audit;

TEST(FindingStoredForms, CategoryReadsLenientlyAndRoundTrips) {
  struct Case {
    const char* stored;
    FindingCategory want;
  };
  // "Geo" is an alias read as Local. Matching is case-sensitive, so every other spelling,
  // including the empty string, falls back to Seo.
  const Case cases[] = {
      {"Seo", FindingCategory::Seo},          {"Local", FindingCategory::Local},
      {"Geo", FindingCategory::Local},        {"Generative", FindingCategory::Generative},
      {"Aeo", FindingCategory::Aeo},          {"SpunContent", FindingCategory::SpunContent},
      {"Technical", FindingCategory::Technical},
      // Exact comparison: other spellings fall back to Seo.
      {"seo", FindingCategory::Seo},          {"local", FindingCategory::Seo},
      {"technical", FindingCategory::Seo},    {"", FindingCategory::Seo},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_finding_category(c.stored), c.want) << c.stored;
  for (auto cat : {FindingCategory::Seo, FindingCategory::Local, FindingCategory::Generative,
                   FindingCategory::Aeo, FindingCategory::SpunContent, FindingCategory::Technical})
    EXPECT_EQ(parse_finding_category(category_name(cat)), cat);
}

// Unknown or differently cased severities fall back to Warning, not to Seo's counterpart Info.
TEST(FindingStoredForms, SeverityReadsLenientlyAndRoundTrips) {
  EXPECT_EQ(parse_finding_severity("Critical"), FindingSeverity::Critical);
  EXPECT_EQ(parse_finding_severity("Info"), FindingSeverity::Info);
  EXPECT_EQ(parse_finding_severity("Warning"), FindingSeverity::Warning);
  EXPECT_EQ(parse_finding_severity("critical"), FindingSeverity::Warning);
  EXPECT_EQ(parse_finding_severity("INFO"), FindingSeverity::Warning);
  EXPECT_EQ(parse_finding_severity(""), FindingSeverity::Warning);
  for (auto s : {FindingSeverity::Critical, FindingSeverity::Warning, FindingSeverity::Info})
    EXPECT_EQ(parse_finding_severity(severity_name(s)), s);
}

// Each object has `id`, `run_id` and `page_url` first, then the finding's fields. Absent evidence
// is written as null, and quotes and newlines are escaped.
TEST(FindingJson, KeysInOrderAndNullEvidence) {
  StoredFinding a{7, 3, "https://a.test/",
                  Finding{FindingCategory::Local, FindingSeverity::Info, "X_CODE", "T \"q\"", "D",
                          "R", std::nullopt}};
  StoredFinding b{8, 3, "https://a.test/b",
                  Finding{FindingCategory::Technical, FindingSeverity::Critical, "Y", "t", "d", "r",
                          std::string("line1\nline2")}};
  EXPECT_EQ(findings_json({a, b}),
            R"([{"id":7,"run_id":3,"page_url":"https://a.test/","category":"Local","severity":"Info",)"
            R"("code":"X_CODE","title":"T \"q\"","detail":"D","recommendation":"R","evidence":null},)"
            R"({"id":8,"run_id":3,"page_url":"https://a.test/b","category":"Technical",)"
            R"("severity":"Critical","code":"Y","title":"t","detail":"d","recommendation":"r",)"
            R"("evidence":"line1\nline2"}])");
  EXPECT_EQ(findings_json({}), "[]");
}

// 1500001/1048576 is about 1.4305 and rounds down to 1.43. 1703936/1048576 is exactly 1.625, a
// tie, which goes to the even digit and gives 1.62.
TEST(FindingText, FixedDecimalsFollowTheExactBinaryValue) {
  struct Case {
    double v;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {3.001, 1, "3.0"},
      {3.05, 1, "3.0"},  // 3.05 is stored just below 3.05
      {3.25, 1, "3.2"},  // an exact tie goes to the even digit, as printf does
      {3.35, 1, "3.4"},  // stored just above 3.35
      {1500001.0 / 1048576.0, 2, "1.43"},
      {1703936.0 / 1048576.0, 2, "1.62"},  // exactly 1.625
      {5.0, 2, "5.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.decimals), c.want) << c.v;
}

// Values replace "{}" from left to right and are not scanned again. A placeholder with no value
// left stays as written.
TEST(FindingText, PlaceholdersFillInOrderAndValuesStayLiteral) {
  EXPECT_EQ(fill_placeholders("{} of {} images", {"1", "3"}), "1 of 3 images");
  // A value holding "{}" is not filled again.
  EXPECT_EQ(fill_placeholders("a {} b {}", {"{}", "x"}), "a {} b x");
  EXPECT_EQ(fill_placeholders("no placeholders", {}), "no placeholders");
  EXPECT_EQ(fill_placeholders("left {}", {}), "left {}");
}

// A text longer than the limit keeps its first `kMaxEvidenceChars` characters and gains an
// ellipsis, so the result has one character more than the limit.
TEST(FindingText, EvidenceIsBoundedOnACharacterBoundary) {
  std::string at_limit(kMaxEvidenceChars, 'a');
  EXPECT_EQ(bound_evidence(at_limit), at_limit);

  std::string over = at_limit + "b";
  std::string cut = bound_evidence(over);
  EXPECT_EQ(cut, at_limit + "\u2026");

  // Two-byte characters: the bound counts characters, and never splits one.
  std::string wide;
  for (std::size_t i = 0; i < kMaxEvidenceChars; ++i) wide += "\u00e9";
  EXPECT_EQ(bound_evidence(wide), wide);
  std::string wide_cut = bound_evidence(wide + "\u00e9\u00e9");
  EXPECT_EQ(char_count(wide_cut), kMaxEvidenceChars + 1);
  EXPECT_EQ(wide_cut, wide + "\u2026");
}

// `char_count` counts code points, and a stray invalid byte counts as one. `word_count` splits on
// any Unicode white space. Full lower-casing can lengthen text, as the last case shows.
TEST(UnicodeText, CountsAndLowerCases) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\u00e9t\u00e9 \U0001F600"), 5u);
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);  // an invalid byte counts as one character

  EXPECT_EQ(word_count(""), 0u);
  EXPECT_EQ(word_count("  one\ttwo\n\nthree  "), 3u);
  // No-break space and ideographic space are Unicode white space.
  EXPECT_EQ(word_count("a\u00a0b\u3000c"), 3u);

  EXPECT_EQ(unicode_lower("LocalBusiness"), "localbusiness");
  EXPECT_EQ(unicode_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
  // Capital I with dot above maps to two characters under full lower-casing.
  EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");
}
