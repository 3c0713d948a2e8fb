/*
 * Tests the scoring path in two steps. compute_score_breakdown turns fetch and page signals into
 * twelve 0 to 100 sub-scores. compute_page_scores weights those sub-scores into the SEO, Local,
 * Generative and AEO pillars plus an overall mean. The early tests start from a page and fetch
 * that lose no technical points, change one thing, and read one sub-score, so each case isolates
 * one deduction or bonus. The later tests build PageBreakdown values directly to check float
 * weighting, clamping, absent sub-scores, the overall mean and the JSON key order.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "audit/page/scoring.hpp"
#include "url/url.hpp"

using namespace palvin;
using namespace palvin::audit;

namespace {

// Parses a literal and unwraps the result directly. Every call site passes a well-formed URL.
url::Url U(const char* s) { return *url::parse(s); }

// Joins n words with single spaces and no trailing space. For n of 0 it returns an empty string.
std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

// A page that carries every tag the technical score looks for.
html::ExtractedPage complete_page() {
  // The page carries only 10 words, so it is complete for the technical and on-page scores but
  // sits in the lowest content tier.
  html::ExtractedPage p;
  p.h1 = {"Main"};
  p.h2 = {"Section"};
  p.body_text = words(10);
  p.internal_links = {U("https://a.test/other")};
  p.lang = "en";
  p.charset = "utf-8";
  // The title is 20 characters, inside the 10 to 70 range, so it costs nothing.
  p.title = "A twenty char title.";
  p.description = "Description";
  p.canonical = "https://a.test/";
  p.viewport = true;
  return p;
}

// The members are listed in the order that the "every deduction" case fills them positionally.
struct Fetch {
  std::optional<std::string> content_type = "text/html";
  std::optional<std::string> x_robots_tag;
  std::uint64_t response_ms = 120;
  std::uint64_t html_bytes = 2048;
  std::uint16_t status = 200;
  bool is_https = true;
  bool redirected = false;
};

PageBreakdown breakdown_of(const html::ExtractedPage& p, const Fetch& f = {}) {
  // Aggregate initialisation follows PageSignals' member order, so the arguments here must stay in
  // that order.
  PageSignals s{f.content_type, f.x_robots_tag, f.response_ms, f.html_bytes, p,
                f.status,       f.is_https,     f.redirected};
  return compute_score_breakdown(s);
}

}  // namespace

// Each row starts from 100 and subtracts one deduction. For example: plain http -20, redirect -5,
// slow or large -10 each, no Content-Type -5, no title -25, bad title length -10, no description
// -20, no canonical -15, no viewport -20, and no lang or charset -5 each. A noindex costs 100, and
// a status of 400 or more gives 0. The total is floored at 0.
TEST(SeoTechnical, DeductionsAndFloor) {
  struct Case {
    const char* why;
    std::function<void(html::ExtractedPage&, Fetch&)> change;
    int want;
  };
  const Case cases[] = {
      {"complete page", [](auto&, auto&) {}, 100},
      {"status 399 still counts as success", [](auto&, Fetch& f) { f.status = 399; }, 100},
      {"404 with every tag: base 0", [](auto&, Fetch& f) { f.status = 404; }, 0},
      {"plain http", [](auto&, Fetch& f) { f.is_https = false; }, 80},
      {"redirected", [](auto&, Fetch& f) { f.redirected = true; }, 95},
      {"3000 ms is not slow", [](auto&, Fetch& f) { f.response_ms = 3000; }, 100},
      {"3001 ms is slow", [](auto&, Fetch& f) { f.response_ms = 3001; }, 90},
      {"1,500,000 bytes is not large", [](auto&, Fetch& f) { f.html_bytes = 1500000; }, 100},
      {"1,500,001 bytes is large", [](auto&, Fetch& f) { f.html_bytes = 1500001; }, 90},
      {"no content type", [](auto&, Fetch& f) { f.content_type.reset(); }, 95},
      {"no title", [](html::ExtractedPage& p, auto&) { p.title.reset(); }, 75},
      {"empty title", [](html::ExtractedPage& p, auto&) { p.title = ""; }, 90},
      {"9-character title", [](html::ExtractedPage& p, auto&) { p.title = std::string(9, 't'); }, 90},
      {"10-character title", [](html::ExtractedPage& p, auto&) { p.title = std::string(10, 't'); }, 100},
      {"70-character title", [](html::ExtractedPage& p, auto&) { p.title = std::string(70, 't'); }, 100},
      {"71-character title", [](html::ExtractedPage& p, auto&) { p.title = std::string(71, 't'); }, 90},
      {"12 non-ASCII characters (24 bytes)",
       [](html::ExtractedPage& p, auto&) {
         // Twelve two-byte characters make 24 bytes but 12 characters. The title length is
         // therefore measured in characters and passes.
         std::string t;
         for (int i = 0; i < 12; ++i) t += "\u00e9";
         p.title = t;
       },
       100},
      {"no description", [](html::ExtractedPage& p, auto&) { p.description.reset(); }, 80},
      {"no canonical", [](html::ExtractedPage& p, auto&) { p.canonical.reset(); }, 85},
      {"no viewport", [](html::ExtractedPage& p, auto&) { p.viewport = false; }, 80},
      {"no lang", [](html::ExtractedPage& p, auto&) { p.lang.reset(); }, 95},
      {"no charset", [](html::ExtractedPage& p, auto&) { p.charset.reset(); }, 95},
      {"robots index,follow says nothing", [](html::ExtractedPage& p, auto&) { p.robots = "index, follow"; }, 100},
      {"robots noindex", [](html::ExtractedPage& p, auto&) { p.robots = "noindex"; }, 0},
      {"NOINDEX meta and header noindex: -200, floor 0",
       [](html::ExtractedPage& p, Fetch& f) {
         p.robots = "NOINDEX, follow";
         f.x_robots_tag = "noindex";
       },
       0},
      {"header noindex with other deductions still floors at 0",
       [](html::ExtractedPage& p, Fetch& f) {
         // A header value prefixed with a crawler name, and in mixed case, still counts as
         // noindex. -100 and -5 floor at 0.
         f.x_robots_tag = "googlebot: NoIndex";
         p.lang.reset();
       },
       0},
      {"every deduction at once",
       [](html::ExtractedPage& p, Fetch& f) {
         p = html::ExtractedPage{};
         // Positionally this means no Content-Type, no header robots, 5000 ms, 2000000 bytes,
         // status 200, plain http and redirected. The deductions come to 140 on an empty page,
         // which floors at 0.
         f = Fetch{std::nullopt, std::nullopt, 5000, 2000000, 200, false, true};
       },
       0},
      {"several deductions add up",
       [](html::ExtractedPage& p, Fetch& f) {
         // The deductions 20 + 5 + 15 + 5 leave 100 - 45 = 55.
         f.is_https = false;
         f.redirected = true;
         p.canonical.reset();
         p.lang.reset();
       },
       55},
  };
  // Every row starts from the complete page and the default fetch.
  for (const auto& c : cases) {
    html::ExtractedPage p = complete_page();
    Fetch f;
    c.change(p, f);
    EXPECT_EQ(breakdown_of(p, f).seo_technical, c.want) << c.why;
  }
}

// On-page deductions: no h1 -30, more than one h1 -10, no internal links -15, h3 without h2 -10,
// and any links without text -10. Missing alt text costs 20 times the missing share, and that
// deduction is truncated. So 1 of 3 gives 6.67, truncated to 6, which leaves 94.
TEST(SeoOnPage, HeadingsLinksAndAltText) {
  struct Case {
    const char* why;
    std::function<void(html::ExtractedPage&)> change;
    int want;
  };
  const Case cases[] = {
      {"one h1", [](auto&) {}, 100},
      {"no h1", [](html::ExtractedPage& p) { p.h1.clear(); }, 70},
      {"two h1", [](html::ExtractedPage& p) { p.h1 = {"a", ""}; }, 90},
      {"no internal links", [](html::ExtractedPage& p) { p.internal_links.clear(); }, 85},
      {"h3 without h2",
       [](html::ExtractedPage& p) {
         p.h2.clear();
         p.h3 = {"x"};
       },
       90},
      {"neither h2 nor h3", [](html::ExtractedPage& p) { p.h2.clear(); }, 100},
      {"a link without text", [](html::ExtractedPage& p) { p.links_without_text = 4; }, 90},
      {"1 of 3 images without alt: 6.67 truncated",
       [](html::ExtractedPage& p) {
         p.images = 3;
         p.images_missing_alt = 1;
       },
       94},
      {"2 of 3 images without alt: 13.3 truncated",
       [](html::ExtractedPage& p) {
         p.images = 3;
         p.images_missing_alt = 2;
       },
       87},
      {"images all with alt", [](html::ExtractedPage& p) { p.images = 5; }, 100},
      {"everything missing",
       [](html::ExtractedPage& p) {
         // With everything missing, 100 - 30 - 10 - 15 - 10 - 20 leaves 15.
         p.h1.clear();
         p.h2.clear();
         p.h3 = {"x"};
         p.internal_links.clear();
         p.links_without_text = 1;
         p.images = 2;
         p.images_missing_alt = 2;
       },
       15},
  };
  for (const auto& c : cases) {
    html::ExtractedPage p = complete_page();
    c.change(p);
    EXPECT_EQ(breakdown_of(p).seo_on_page, c.want) << c.why;
  }
}

// The tiers are: under 150 words 25, 150 to 299 45, 300 to 599 65, 600 to 999 80, and 1000 or more
// 90. Entity coverage uses the same tier and adds 10 once the page has an external link.
TEST(ContentScores, WordCountTierBoundaries) {
  const std::pair<std::size_t, int> tiers[] = {{0, 25},   {149, 25}, {150, 45}, {299, 45}, {300, 65},
                                               {599, 65}, {600, 80}, {999, 80}, {1000, 90}};
  for (auto [n, tier] : tiers) {
    html::ExtractedPage p = complete_page();
    p.body_text = words(n);
    PageBreakdown b = breakdown_of(p);
    EXPECT_EQ(b.seo_content, tier) << n;
    EXPECT_EQ(b.aeo_entity_coverage, tier) << n;  // no external links
    p.external_links = {U("https://elsewhere.test/")};
    EXPECT_EQ(breakdown_of(p).aeo_entity_coverage, tier + 10) << n;
  }
}

TEST(ContentScores, WordsSplitOnAnyUnicodeWhiteSpace) {
  html::ExtractedPage p = complete_page();
  std::string text;
  // Words are separated by a mix of space, tab, no-break space and line feed, with leading spaces.
  // That still counts as 150 words.
  for (int i = 0; i < 150; ++i) text += i % 2 ? "w\u00a0\n" : "w \t ";
  p.body_text = "  " + text;
  EXPECT_EQ(breakdown_of(p).seo_content, 45);  // 150 words
}

// These examples are read against the rows. With no question heading and no list or table the
// score is 25, a table alone gives 35, one question heading gives 60, and two give 80. A heading
// counts when it ends in "?" or starts with a question word followed by a space. Extractability
// matches answer patterns here except for the 300-word row with a list and a table, which scores
// 10 more.
TEST(AnswerScores, QuestionsListsAndTables) {
  struct Case {
    std::vector<std::string> h2, h3;
    std::uint32_t lists, tables;
    std::size_t word_count;
    int patterns, extractability;
  };
  const Case cases[] = {
      {{}, {}, 0, 0, 10, 25, 25},
      {{}, {}, 0, 1, 10, 35, 35},
      {{"What is it?"}, {}, 0, 0, 10, 60, 60},
      {{"Howto"}, {"Who"}, 0, 0, 10, 25, 25},  // a prefix word needs its space
      {{"How to"}, {"Why not"}, 0, 0, 10, 80, 80},
      {{"Plain", "Is it?"}, {"Where now", "Which one"}, 0, 0, 10, 80, 80},
      {{"a?", "b?"}, {"c?", "d?"}, 1, 0, 10, 100, 100},
      {{"a?"}, {}, 1, 1, 300, 70, 80},
      {{"a?", "b?", "c?", "d?"}, {}, 0, 0, 300, 100, 100},
  };
  for (const auto& c : cases) {
    html::ExtractedPage p = complete_page();
    p.h2 = c.h2;
    p.h3 = c.h3;
    p.lists = c.lists;
    p.tables = c.tables;
    p.body_text = words(c.word_count);
    PageBreakdown b = breakdown_of(p);
    EXPECT_EQ(b.aeo_answer_patterns, c.patterns) << c.h2.size() << "+" << c.h3.size();
    EXPECT_EQ(b.generative_extractability, c.extractability) << c.h2.size() << "+" << c.h3.size();
  }
}

// JSON-LD key names are matched in any case, and only as quoted keys. Any broken block lowers
// aeo_schema to 45. NAP scores 100 with both address and telephone, 60 with one and 30 with
// neither. local_schema is 100 when a LocalBusiness is named anywhere, even in a broken block.
// Relevance goes from 60 to 80 with an area key, and to 100 with sameAs and geo as well. Entity
// clarity follows aeo_schema, plus 10 for sameAs, capped at 100.
TEST(StructuredDataScores, JsonLdCases) {
  struct Case {
    const char* why;
    std::vector<std::string> blocks;
    int aeo_schema, local_nap, local_schema, local_relevance, entity_clarity;
  };
  const Case cases[] = {
      {"no JSON-LD", {}, 20, 20, 20, 25, 20},
      {"valid, no @id", {R"({"@type":"Article"})"}, 80, 20, 50, 25, 80},
      {"valid with @id", {R"({"@id":"https://a.test/#a","@type":"Article"})"}, 100, 20, 50, 25, 100},
      {"one broken block decides", {R"({"@id":"x"})", R"({"@type": )"}, 45, 20, 50, 25, 45},
      {"all broken", {"not json"}, 45, 20, 20, 25, 45},
      {"sameAs adds clarity", {R"({"@type":"Person","sameAs":["https://p.test/"]})"}, 80, 20, 50, 25, 90},
      {"clarity bonus stops at 100", {R"({"@id":"i","sameAs":[]})"}, 100, 20, 50, 25, 100},
      {"LocalBusiness with address and telephone (any case)",
       {R"({"@type":"LOCALBUSINESS","Address":{},"TELEPHONE":"1"})"}, 80, 100, 100, 60, 80},
      {"LocalBusiness with only a telephone", {R"({"@type":"LocalBusiness","telephone":"1"})"}, 80, 60, 100, 60, 80},
      {"LocalBusiness without contact keys", {R"({"@type":"LocalBusiness"})"}, 80, 30, 100, 60, 80},
      {"a key must be quoted", {R"({"@type":"LocalBusiness","x":"address telephone"})"}, 80, 30, 100, 60, 80},
      {"areaServed without sameAs and geo", {R"({"@type":"LocalBusiness","areaServed":"X"})"}, 80, 30, 100, 80, 80},
      {"serviceArea with sameAs and geo",
       {R"({"@type":"LocalBusiness","serviceArea":"X","sameAs":[],"geo":{}})"}, 80, 30, 100, 100, 90},
      {"areaServed without LocalBusiness", {R"({"@type":"Service","areaServed":"X"})"}, 80, 20, 50, 80, 80},
      {"LocalBusiness named in a broken block still counts", {R"({"@type":"LocalBusiness")"}, 45, 30, 100, 60, 45},
  };
  for (const auto& c : cases) {
    html::ExtractedPage p = complete_page();
    p.json_ld = c.blocks;
    PageBreakdown b = breakdown_of(p);
    EXPECT_EQ(b.aeo_schema, c.aeo_schema) << c.why;
    EXPECT_EQ(b.local_nap, c.local_nap) << c.why;
    EXPECT_EQ(b.local_schema, c.local_schema) << c.why;
    EXPECT_EQ(b.local_relevance, c.local_relevance) << c.why;
    EXPECT_EQ(b.generative_entity_clarity, c.entity_clarity) << c.why;
  }
}

// The blocks are joined with a line feed before the keys are searched. In the first pair the split
// string then reads "\ngeo", which is not the key "geo", so relevance stays at 80. In the second
// pair, keys spread across separate blocks still combine to give 100.
TEST(StructuredDataScores, KeysOfSeparateBlocksJoinWithALineFeed) {
  html::ExtractedPage p = complete_page();
  // The key "geo" would appear only if the blocks were joined without a separator.
  p.json_ld = {R"({"@type":"LocalBusiness","areaServed":"X","sameAs":[],"x":")",
               R"(geo"})"};
  EXPECT_EQ(breakdown_of(p).local_relevance, 80);
  p.json_ld = {R"({"@type":"LocalBusiness","areaServed":"X","sameAs":[]})", R"({"geo":{}})"};
  EXPECT_EQ(breakdown_of(p).local_relevance, 100);
}

// The base is 20. 300 words add 20 and 600 words add 30. An external link of any scheme adds 20.
// Citations, an author, a publisher or Organization, and a date each add 10. So 20 + 30 + 20 + 10
// + 10 + 10 comes to exactly 100.
TEST(SourceQuality, BaseAndBonuses) {
  struct Case {
    const char* why;
    std::function<void(html::ExtractedPage&)> change;
    int want;
  };
  const Case cases[] = {
      {"short page, nothing else", [](auto&) {}, 20},
      {"300 words", [](html::ExtractedPage& p) { p.body_text = words(300); }, 40},
      {"600 words", [](html::ExtractedPage& p) { p.body_text = words(600); }, 50},
      {"external link", [](html::ExtractedPage& p) { p.external_links = {U("mailto:a@b.test")}; }, 40},
      {"citations", [](html::ExtractedPage& p) { p.citations = 1; }, 30},
      {"author meta", [](html::ExtractedPage& p) { p.author = true; }, 30},
      {"publisher key", [](html::ExtractedPage& p) { p.json_ld = {R"({"publisher":{}})"}; }, 30},
      {"Organization as a key only", [](html::ExtractedPage& p) { p.json_ld = {R"({"@type":"Organization"})"}; }, 30},
      {"dated element", [](html::ExtractedPage& p) { p.dated = true; }, 30},
      {"dateModified key", [](html::ExtractedPage& p) { p.json_ld = {R"({"dateModified":"2024"})"}; }, 30},
      {"everything: exactly 100",
       [](html::ExtractedPage& p) {
         p.body_text = words(600);
         p.external_links = {U("https://e.test/")};
         p.citations = 2;
         p.author = true;
         p.dated = true;
       },
       100},
  };
  for (const auto& c : cases) {
    html::ExtractedPage p = complete_page();
    c.change(p);
    EXPECT_EQ(breakdown_of(p).generative_source_quality, c.want) << c.why;
  }
}

namespace {

// Sets all twelve sub-scores to the same value.
PageBreakdown uniform(std::uint8_t v) {
  return PageBreakdown{v, v, v, v, v, v, v, v, v, v, v, v};
}

}  // namespace

// An absent local sub-score counts as 50, and so do absent AEO sub-scores. When local does not
// apply, the Local pillar is nullopt.
TEST(Pillars, DefaultWeightsAndAbsentSubScores) {
  ScoringWeights w;
  Scores all = compute_page_scores(uniform(100), w, true);
  EXPECT_EQ(all, (Scores{100, 100, 100, 100, 100}));

  PageBreakdown b = uniform(100);
  b.local_nap.reset();
  b.local_schema.reset();
  b.local_relevance.reset();
  Scores s = compute_page_scores(b, w, true);
  EXPECT_EQ(s.local, 50);
  // When local applies, the overall score is the integer mean of the four pillars.
  EXPECT_EQ(s.overall, (100 + 50 + 100 + 100) / 4);

  Scores no_local = compute_page_scores(uniform(100), w, false);
  EXPECT_EQ(no_local.local, std::nullopt);
  EXPECT_EQ(no_local.generative, 100);

  PageBreakdown a = uniform(0);
  a.aeo_schema.reset();
  a.aeo_answer_patterns.reset();
  a.aeo_entity_coverage.reset();
  EXPECT_EQ(compute_page_scores(a, w, false).aeo, 50);
}

TEST(Pillars, WorkedExampleWithDefaultWeights) {
  // seo 100*.4 + 90*.35 + 45*.25 = 82.75; generative (60+80+40)/3 = 60;
  // aeo 80*.35 + 60*.4 + 45*.25 = 63.25; local 60*.4 + 100*.3 + 60*.3 = 72.
  PageBreakdown b{100, 90, 45, 60, 100, 60, 60, 80, 40, 80, 60, 45};
  Scores s = compute_page_scores(b, ScoringWeights{}, true);
  // The overall score is (82 + 72 + 60 + 63) / 4, which is 277 / 4, truncated to 69.
  EXPECT_EQ(s, (Scores{82, 72, 60, 63, (82 + 72 + 60 + 63) / 4}));
  // Generative truncates: (61 + 61 + 60) / 3 = 60.67.
  PageBreakdown g = uniform(0);
  g.generative_extractability = 61;
  g.generative_entity_clarity = 61;
  g.generative_source_quality = 60;
  EXPECT_EQ(compute_page_scores(g, ScoringWeights{}, false).generative, 60);
}

TEST(Pillars, ArithmeticIsSinglePrecision) {
  ScoringWeights w;
  // 0.1f*0 + 0.1f*0 + 0.7f*80 gives 56.0 in float (55.99999904... in double).
  w.seo_technical = 0.1f;
  w.seo_on_page = 0.1f;
  w.seo_content = 0.7f;
  PageBreakdown b = uniform(0);
  b.seo_content = 80;
  // Clamping truncates, so the float sum of 56.0 keeps 56. The double sum would have dropped to
  // 55.
  EXPECT_EQ(compute_page_scores(b, w, false).seo, 56);
  // 90*0.65f + 0*0.1f + 25*0.1f gives 60.999996 in float, though 61 in decimals.
  w.seo_technical = 0.65f;
  w.seo_on_page = 0.1f;
  w.seo_content = 0.1f;
  b.seo_technical = 90;
  b.seo_content = 25;
  EXPECT_EQ(compute_page_scores(b, w, false).seo, 60);
}

// The weights are not normalised. A result above 100 or below 0 is clamped, and a NaN result
// scores 0.
TEST(Pillars, SavedWeightsAreUsedAsGivenAndStayInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* why;
    float w1, w2, w3;
    int want;
  };
  const Case cases[] = {
      {"zero weights", 0, 0, 0, 0},
      {"weights summing over 1 hit the ceiling", 1, 1, 1, 100},
      {"negative weights hit the floor", -1, 0.25f, 0.25f, 0},
      {"an infinite weight", inf, 0, 0, 100},
      {"an infinite negative weight", -inf, 0, 0, 0},
      {"infinities that cancel give NaN, scored 0", inf, -inf, 0, 0},
      {"a NaN weight scores 0", nan, 0.4f, 0.4f, 0},
      {"a huge finite weight", 3.0e38f, 3.0e38f, 3.0e38f, 100},
  };
  for (const auto& c : cases) {
    ScoringWeights w;
    // The chained assignments give the SEO, Local and AEO pillars the same three weights, so one
    // expected value covers all three. Generative does not use these weights and stays at the mean
    // of 80.
    w.seo_technical = w.local_nap = w.aeo_schema = c.w1;
    w.seo_on_page = w.local_schema = w.aeo_answer_patterns = c.w2;
    w.seo_content = w.local_relevance = w.aeo_entity_coverage = c.w3;
    Scores s = compute_page_scores(uniform(80), w, true);
    EXPECT_EQ(s.seo, c.want) << c.why;
    EXPECT_EQ(s.local, c.want) << c.why;
    EXPECT_EQ(s.aeo, c.want) << c.why;
    EXPECT_EQ(s.generative, 80) << c.why;
  }
}

// The value is truncated toward zero and then clamped to 0 to 100. NaN gives 0.
TEST(Pillars, ClampTruncatesTowardZero) {
  EXPECT_EQ(clamp_pillar(99.999f), 99);
  EXPECT_EQ(clamp_pillar(100.5f), 100);
  EXPECT_EQ(clamp_pillar(-0.5f), 0);
  EXPECT_EQ(clamp_pillar(0.999f), 0);
  EXPECT_EQ(clamp_pillar(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Overall, IntegerMeanOfThePillars) {
  // The arguments are SEO, whether local applies, local, generative and AEO. (80 + 70 + 61) / 3
  // gives 70, and (80 + 90 + 70 + 61) / 4 = 75.25 gives 75.
  EXPECT_EQ(overall_score(80, false, 0, 70, 61), (Scores{80, std::nullopt, 70, 61, 70}));
  EXPECT_EQ(overall_score(80, true, 90, 70, 61), (Scores{80, 90, 70, 61, 75}));
  // The local value is ignored when Local does not apply.
  EXPECT_EQ(overall_score(80, false, 100, 70, 61).overall, 70);
  EXPECT_EQ(overall_score(100, true, 100, 100, 100).overall, 100);
  // (0 + 0 + 0 + 3) / 4 truncates to 0.
  EXPECT_EQ(overall_score(0, true, 0, 0, 3).overall, 0);
}

// Keys are written in a fixed order, and an absent value is written as null rather than left out.
TEST(ScoresJson, KeysInOrderWithNulls) {
  JsonWriter w;
  write_scores_json(w, Scores{80, std::nullopt, 70, 61, 70});
  EXPECT_EQ(w.str(), R"({"seo":80,"local":null,"generative":70,"aeo":61,"overall":70})");
  JsonWriter w2;
  PageBreakdown b{1, 2, 3, std::nullopt, std::nullopt, std::nullopt, 7, 8, 9, 10, 11, 12};
  write_breakdown_json(w2, b);
  EXPECT_EQ(w2.str(),
            R"({"seo_technical":1,"seo_on_page":2,"seo_content":3,"local_nap":null,)"
            R"("local_schema":null,"local_relevance":null,"generative_extractability":7,)"
            R"("generative_entity_clarity":8,"generative_source_quality":9,"aeo_schema":10,)"
            R"("aeo_answer_patterns":11,"aeo_entity_coverage":12})");
}
