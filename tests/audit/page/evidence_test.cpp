/*
 * Tests the writer and reader of `RunEvidence`. The writer must produce exact bytes with keys in a
 * fixed order, and the reader must rebuild an equal value. The reader ignores unknown keys, key
 * order and surrounding white space, but refuses missing, duplicate or wrongly typed fields. Each
 * refusal is an `AppError` of kind `Database`, with a fixed message naming the field or value.
 */
#include <gtest/gtest.h>

#include "audit/page/evidence.hpp"

using namespace palvin::audit;

namespace {

// Uses extreme values: 2^64-1 response milliseconds and 2^32-1 sitemap URLs. The second URL holds
// quotes, which exercise escaping on the way out and back.
RunEvidence sample() {
  RunEvidence e;
  e.run_id = 42;
  e.pages_crawled = 12;
  e.pages_failed = 1;
  e.indexable_pages = 10;
  e.max_depth = 3;
  e.average_response_ms = 18446744073709551615ull;
  e.sitemap_found = true;
  e.sitemap_robots_declared = false;
  e.sitemap_urls = 4294967295u;
  e.sitemap_limited = true;
  e.sitemap_coverage_percent = 80;
  e.canonical_coverage_percent = 255;
  e.canonical_clusters = 2;
  e.canonical_conflicts = 1;
  e.duplicate_title_groups = 3;
  e.duplicate_content_groups = 4;
  e.orphan_pages = 5;
  e.client_render_risk_pages = 6;
  e.crawl_budget_reached = true;
  e.top_authority_pages = {{"https://a.test/", 100, 9, 0}, {"https://a.test/\"q\"", 150, 0, 2}};
  return e;
}

// The exact expected output: no spaces, keys in the sample's field order, and the URL's quotes
// written as \".
constexpr const char* kSampleJson =
    R"({"run_id":42,"pages_crawled":12,"pages_failed":1,"indexable_pages":10,"max_depth":3,)"
    R"("average_response_ms":18446744073709551615,"sitemap_found":true,"sitemap_robots_declared":false,)"
    R"("sitemap_urls":4294967295,"sitemap_limited":true,"sitemap_coverage_percent":80,)"
    R"("canonical_coverage_percent":255,"canonical_clusters":2,"canonical_conflicts":1,)"
    R"("duplicate_title_groups":3,"duplicate_content_groups":4,"orphan_pages":5,)"
    R"("client_render_risk_pages":6,"crawl_budget_reached":true,"top_authority_pages":[)"
    R"({"url":"https://a.test/","authority":100,"inbound_links":9,"depth":0},)"
    R"({"url":"https://a.test/\"q\"","authority":150,"inbound_links":0,"depth":2}]})";

// Replaces only the first occurrence. The `EXPECT_NE` reports a pattern that is no longer in the
// text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(RunEvidence, WritesKeysInOrderAndReadsBack) {
  auto text = run_evidence_json(sample());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kSampleJson);
  auto back = parse_run_evidence(*text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, sample());
  // Writing the parsed value again must reproduce the same bytes, not just an equal value.
  EXPECT_EQ(*run_evidence_json(**back), *text) << "rewriting gives the same bytes";
}

TEST(RunEvidence, EmptyAuthorityListAndNoText) {
  RunEvidence e;
  e.run_id = 1;
  // A default value writes an empty authority array as its last key.
  auto text = *run_evidence_json(e);
  EXPECT_NE(text.find(R"("top_authority_pages":[]})"), std::string::npos);
  auto back = parse_run_evidence(text);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE((*back)->top_authority_pages.empty());

  // Absent evidence parses successfully to an empty optional instead of an error.
  auto none = parse_run_evidence(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(RunEvidence, ExtraKeysOtherOrderAndSurroundingSpaceAreAccepted) {
  // Adds a leading space and an unknown key with nested values, and moves "run_id" after
  // "pages_crawled". The second edit removes the original "pages_crawled" so the key is not
  // duplicated.
  std::string text = with(kSampleJson, R"({"run_id":42,)", R"( {"zzz":[1,{"a":2}],"pages_crawled":12,"run_id":42,)");
  text = with(text, R"("pages_crawled":12,"pages_failed")", R"("pages_failed")");
  text += "\n\t ";
  auto back = parse_run_evidence(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(**back, sample());
}

TEST(RunEvidence, Refusals) {
  struct Case {
    std::string text;
    const char* want;
  };
  // A renamed key is ignored as unknown and reported as its real name missing. A value of 300
  // exceeds u8, and -1 is refused for u32. The number 3.0 counts as floating point even though it
  // is integral. The number 1 is not a boolean. A repeated "run_id" is refused even when both
  // values agree.
  const Case cases[] = {
      {with(kSampleJson, R"(,"top_authority_pages":[)", R"(,"top_authority_pagez":[)"),
       "missing field `top_authority_pages`"},
      {with(kSampleJson, R"(,"depth":2})", "}"), "missing field `depth`"},
      {with(kSampleJson, R"("authority":150)", R"("authority":300)"), "invalid value: integer `300`, expected u8"},
      {with(kSampleJson, R"("pages_failed":1)", R"("pages_failed":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(kSampleJson, R"("max_depth":3)", R"("max_depth":3.0)"), "invalid type: floating point `3.0`, expected u32"},
      {with(kSampleJson, R"("sitemap_found":true)", R"("sitemap_found":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {with(kSampleJson, R"("url":"https://a.test/")", R"("url":7)"), "invalid type: integer `7`, expected a string"},
      {with(kSampleJson, R"("top_authority_pages":[)", R"("top_authority_pages":[5,)"),
       "invalid type: integer `5`, expected struct AuthorityPage"},
      {"[1]", "invalid type: sequence, expected struct RunEvidence"},
      {with(kSampleJson, R"({"run_id":42,)", R"({"run_id":42,"run_id":42,)"), "duplicate field `run_id`"},
  };
  for (const auto& c : cases) {
    auto r = parse_run_evidence(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), palvin::AppError::Kind::Database);
    EXPECT_EQ(r.error().text(), c.want) << c.text;
  }
  // Columns are 1-based: in "{} x" the stray "x" is column 4, and "{\"run_id\":" is 10 characters,
  // so the error sits at column 11. These cases match by prefix only, since the rest of the
  // message may vary.
  const struct {
    std::string text;
    const char* want;
  } trailing_cases[] = {
      {"{} x", "trailing characters at line 1, column 4"},
      {"{}\n\n  ]", "trailing characters at line 3, column 3"},
      {std::string(kSampleJson) + " {}", "trailing characters at line 1, column "},
      {"nonsense", "parse error at line 1, column 2"},
      {"{\"run_id\":", "parse error at line 1, column 11"},
  };
  for (const auto& c : trailing_cases) {
    auto r = parse_run_evidence(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), palvin::AppError::Kind::Database);
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << r.error().text();
  }
}

// 200 is accepted as a percentage: the reader checks only the JSON type and the integer range.
TEST(RunEvidence, ValuesAreNotCheckedBeyondTheirType) {
  auto r = parse_run_evidence(with(kSampleJson, R"("sitemap_coverage_percent":80)", R"("sitemap_coverage_percent":200)"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->sitemap_coverage_percent, 200);
}
