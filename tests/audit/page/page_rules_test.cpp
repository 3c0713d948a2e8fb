/*
 * Tests the page rule catalogue and the findings that analyze_page builds from it. Catalogue
 * checks cover unique codes, non-empty texts, local rules grouped last, and a filler wherever a
 * text has placeholders. Finding checks cover filled-in numbers and evidence, catalogue order,
 * decimal rounding, bounded evidence, and the local and charset evidence strings. The helpers
 * bundle analyze_page's fetch arguments with defaults for a plain successful fetch. They also look
 * findings up by code, so each test sets only what it varies.
 */
#include <set>

#include <gtest/gtest.h>

#include "audit/site/finding_codes.hpp"
#include "audit/page/finding_text.hpp"
#include "audit/page/page_rules.hpp"
#include "core/text.hpp"

using namespace palvin;
using namespace palvin::audit;

namespace {

// Parses a literal and unwraps the result directly. Every call site passes a well-formed URL.
url::Url U(const char* s) { return *url::parse(s); }

// The defaults describe a 200 response with the same requested and final URL, so there is no
// redirect. The body is small and fast, the Content-Type has no charset, and there is no Link or
// X-Robots-Tag header, with local rules off.
struct Fetch {
  std::uint16_t status = 200;
  url::Url final_url = U("https://a.test/page");
  url::Url requested_url = U("https://a.test/page");
  std::uint64_t html_bytes = 1000;
  std::uint64_t response_ms = 100;
  std::optional<std::string> content_type = "text/html";
  std::optional<std::string> link;
  std::optional<std::string> x_robots_tag;
  bool local_rules = false;
};

// Forwards each field in analyze_page's parameter order. A default Fetch stands for the plain
// fetch.
std::vector<Finding> run(const html::ExtractedPage& p, const Fetch& f = {}) {
  return analyze_page(p, f.status, f.final_url, f.requested_url, f.html_bytes, f.response_ms,
                      f.content_type, f.link, f.x_robots_tag, f.local_rules);
}

// Returns the first finding with the code, or nullptr. The pointer is into fs and is only valid
// while that vector lives.
const Finding* find(const std::vector<Finding>& fs, std::string_view code) {
  for (const auto& f : fs)
    if (f.code == code) return &f;
  return nullptr;
}

// A missing finding yields the sentinel text rather than a null dereference. Substring checks on
// it then fail with a readable value.
std::string detail_of(const std::vector<Finding>& fs, std::string_view code) {
  const Finding* f = find(fs, code);
  return f ? f->detail : "<no finding>";
}

// The sentinel is wrapped in an optional. An absent finding therefore differs from a finding whose
// evidence is nullopt.
std::optional<std::string> evidence_of(const std::vector<Finding>& fs, std::string_view code) {
  const Finding* f = find(fs, code);
  return f ? f->evidence : std::optional<std::string>("<no finding>");
}

}  // namespace

// Walks the whole catalogue once and checks each rule's invariants as it goes.
TEST(RuleCatalogue, CodesUniqueTextsPresentAndLocalRulesLast) {
  std::set<std::string_view> seen;
  bool in_local_block = false;
  for (const PageRule& r : page_rule_catalogue()) {
    EXPECT_TRUE(seen.insert(r.code).second) << "duplicate " << r.code;
    EXPECT_FALSE(r.code.empty());
    EXPECT_FALSE(trim_unicode_space(r.title).empty()) << r.code;
    EXPECT_FALSE(trim_unicode_space(r.detail).empty()) << r.code;
    EXPECT_FALSE(trim_unicode_space(r.recommendation).empty()) << r.code;
    EXPECT_NE(r.fires, nullptr) << r.code;
    // The local rules are exactly the Local category and form one block at the end.
    EXPECT_EQ(r.local_only, r.category == FindingCategory::Local) << r.code;
    // Once the first local rule is seen, in_local_block stays true. Any non-local rule after it
    // then fails the next expectation, which keeps the local rules in one trailing block.
    if (r.local_only) in_local_block = true;
    EXPECT_EQ(r.local_only, in_local_block) << r.code;
    // A rule whose texts take values must have a filler for them.
    bool has_placeholder = r.detail.find("{}") != std::string_view::npos ||
                           r.recommendation.find("{}") != std::string_view::npos;
    if (has_placeholder) {
      EXPECT_NE(r.fill, nullptr) << r.code;
    }
  }
  // The catalogue holds 41 distinct codes. Its first and last entries are fixed.
  EXPECT_EQ(seen.size(), 41u);
  EXPECT_EQ(page_rule_catalogue().front().code, "SOURCE_EXTRACTION_LIMIT");
  EXPECT_EQ(page_rule_catalogue().back().code, "LOCAL_ENTITY_NOT_DECLARED");
}

// The check runs one way only. all_finding_codes must be free of duplicates and must contain every
// page rule code, but it may hold codes beyond the catalogue.
TEST(RuleCatalogue, AllFindingCodesListsEveryPageRule) {
  auto codes = all_finding_codes();
  std::set<std::string_view> unique(codes.begin(), codes.end());
  EXPECT_EQ(unique.size(), codes.size());
  for (const PageRule& r : page_rule_catalogue()) EXPECT_TRUE(unique.count(r.code)) << r.code;
}

// One page and fetch trip many rules at once. For example, 3001 ms is shown as 3.0 seconds.
// 1500001 bytes divided by 1048576 is 1.4305, shown as 1.43 MB. The description is trimmed to
// "Short description", 17 characters. The H1 evidence joins the texts with " | ", including the
// empty third one.
TEST(PageRuleTexts, NumbersAndEvidenceFilledIn) {
  html::ExtractedPage p;
  p.title = "Nine char";  // 9 characters
  p.description = "  Short description  ";
  p.h1 = {"First", "Second", ""};
  p.h3 = {"a", "b"};
  p.images = 4;
  p.images_missing_alt = 3;
  p.links_without_text = 2;
  p.body_text = "one two three";
  p.og_title = "x";
  p.json_ld = {R"({"@type":"Thing"})", "{broken"};
  p.extraction_notes = {"note one", "note two"};
  Fetch f;
  f.status = 503;
  f.requested_url = U("http://a.test/old");
  f.final_url = U("http://a.test/new");
  f.response_ms = 3001;
  f.html_bytes = 1500001;
  f.x_robots_tag = "noindex";
  auto fs = run(p, f);

  struct Want {
    const char* code;
    std::string detail_part;
    std::optional<std::string> evidence;
  };
  const Want wants[] = {
      {"SOURCE_EXTRACTION_LIMIT", "unusually large", "note one\nnote two"},
      {"HTTP_STATUS", "HTTP 503 can prevent", "http://a.test/new"},
      {"URL_REDIRECTED", "Redirects add", "http://a.test/old \u2192 http://a.test/new"},
      {"RESPONSE_SLOW", "approximately 3.0 seconds.", "Observed fetch duration: 3001 ms"},
      {"HTML_OVERSIZED", "Large HTML", "HTML size: 1.43 MB"},
      {"INDEXING_BLOCKED", "noindex directive", "HTML robots: not present; X-Robots-Tag: noindex"},
      {"HTTPS_MISSING", "Unencrypted", "http://a.test/new"},
      {"TITLE_LENGTH", "The title is 9 characters;", "9 characters: Nine char"},
      {"META_DESCRIPTION_LENGTH", "The description is 17 characters;", "17 characters: Short description"},
      {"H1_MULTIPLE", "contains 3 H1 elements", "First | Second | "},
      {"HEADING_HIERARCHY", "H3 sections", "H2: 0; H3: 2"},
      {"IMAGE_ALT_MISSING", "3 of 4 images have", std::nullopt},
      {"LINK_TEXT_MISSING", "2 links have no visible", "Links without text or labels: 2"},
      {"CONTENT_THIN", "Approximately 3 words were detected.", "Approximate body word count: 3"},
      {"OPEN_GRAPH_INCOMPLETE", "Shared links", "og:title: present; og:description: missing"},
      {"STRUCTURED_DATA_INVALID", "Invalid JSON-LD", "1 of 2 JSON-LD blocks parsed successfully."},
      {"SCHEMA_ID_MISSING", "stable @id", std::nullopt},
      {"ANSWER_STRUCTURE_MISSING", "Answer engines", "Question-form H2/H3 headings found: 0"},
      {"ENTITY_CONTEXT_LIMITED", "Short copy", "Approximate body word count: 3"},
  };
  // The detail must contain the fragment, and the evidence must match exactly. A nullopt in the
  // table means the rule gives no evidence.
  for (const auto& w : wants) {
    const Finding* got = find(fs, w.code);
    ASSERT_NE(got, nullptr) << w.code;
    EXPECT_NE(got->detail.find(w.detail_part), std::string::npos) << w.code << ": " << got->detail;
    EXPECT_EQ(got->evidence, w.evidence) << w.code;
  }
  // The recommendation for a missing canonical is filled in with the final URL, not the requested
  // one.
  const Finding* canon = find(fs, "CANONICAL_MISSING");
  ASSERT_NE(canon, nullptr);
  EXPECT_EQ(canon->recommendation,
            "Add <link rel=\"canonical\" href=\"http://a.test/new\"> in the document head and keep "
            "that URL consistent with redirects, sitemaps, and internal links.");
  EXPECT_EQ(canon->evidence, std::nullopt);
  // No finding may keep an unfilled "{}" in its detail or recommendation.
  for (const auto& x : fs) {
    EXPECT_EQ(x.detail.find("{}"), std::string::npos) << x.code;
    EXPECT_EQ(x.recommendation.find("{}"), std::string::npos) << x.code;
  }
}

// A default ExtractedPage has no title, so TITLE_MISSING appears with exactly the catalogue's
// fixed texts and no evidence.
TEST(PageRuleTexts, FixedFieldsComeFromTheCatalogue) {
  html::ExtractedPage p;
  auto fs = run(p);
  ASSERT_FALSE(fs.empty());
  const Finding* t = find(fs, "TITLE_MISSING");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->category, FindingCategory::Seo);
  EXPECT_EQ(t->severity, FindingSeverity::Critical);
  EXPECT_EQ(t->title, "Page title is missing");
  EXPECT_EQ(t->detail, "The title is a primary relevance signal and often supplies the search-result headline.");
  EXPECT_EQ(t->recommendation,
            "Add one unique <title> that leads with the page's primary topic and clearly "
            "differentiates this page. Target 10\u201370 characters.");
  EXPECT_EQ(t->evidence, std::nullopt);
  // Findings come in catalogue order.
  auto catalogue = page_rule_catalogue();
  // pos only moves forward. Each finding must therefore sit at or after the previous finding's
  // catalogue position. A finding out of order drives pos past the end.
  std::size_t pos = 0;
  for (const auto& f : fs) {
    while (pos < catalogue.size() && catalogue[pos].code != f.code) ++pos;
    ASSERT_LT(pos, catalogue.size()) << f.code << " out of order";
  }
}

// Rounding works on the binary value, not on the decimal text. The double nearest 3.05 lies just
// below it, so it rounds to 3.0. 3.25 and 1.625 are exact ties, and they round to the even digit,
// giving 3.2 and 1.62. 3.96 rounds up to 4.0, and 5242880 bytes is exactly 5 MiB.
TEST(PageRuleTexts, DecimalsUseTheExactBinaryValue) {
  html::ExtractedPage p;
  Fetch f;
  f.response_ms = 3050;
  EXPECT_NE(detail_of(run(p, f), "RESPONSE_SLOW").find("approximately 3.0 seconds"), std::string::npos);
  f.response_ms = 3250;  // an exact tie rounds to even
  EXPECT_NE(detail_of(run(p, f), "RESPONSE_SLOW").find("approximately 3.2 seconds"), std::string::npos);
  f.response_ms = 3960;
  EXPECT_NE(detail_of(run(p, f), "RESPONSE_SLOW").find("approximately 4.0 seconds"), std::string::npos);
  f.html_bytes = 1703936;  // exactly 1.625 MiB
  EXPECT_EQ(evidence_of(run(p, f), "HTML_OVERSIZED"), "HTML size: 1.62 MB");
  f.html_bytes = 5242880;
  EXPECT_EQ(evidence_of(run(p, f), "HTML_OVERSIZED"), "HTML size: 5.00 MB");
}

// Huge inputs keep their full counts in the detail. The evidence is cut to kMaxEvidenceChars
// characters followed by one ellipsis character, which gives the count of kMaxEvidenceChars plus
// one.
TEST(PageRuleTexts, EvidenceListingPageTextsIsBounded) {
  html::ExtractedPage p;
  p.h1.assign(10000, std::string(100, 'h'));
  p.title = std::string(100000, 't');
  auto fs = run(p);
  const Finding* h1 = find(fs, "H1_MULTIPLE");
  ASSERT_NE(h1, nullptr);
  EXPECT_NE(h1->detail.find("contains 10000 H1 elements"), std::string::npos);
  EXPECT_EQ(char_count(*h1->evidence), kMaxEvidenceChars + 1);
  EXPECT_TRUE(h1->evidence->ends_with("\u2026"));
  EXPECT_TRUE(h1->evidence->starts_with(std::string(100, 'h') + " | "));
  const Finding* title = find(fs, "TITLE_LENGTH");
  ASSERT_NE(title, nullptr);
  EXPECT_NE(title->detail.find("The title is 100000 characters"), std::string::npos);
  EXPECT_TRUE(title->evidence->starts_with("100000 characters: ttt"));
  EXPECT_EQ(char_count(*title->evidence), kMaxEvidenceChars + 1);
}

// The page charset UTF-8 is set against a quoted HTTP charset, and local rules are on for a
// LocalBusiness block that has only a telephone.
TEST(PageRuleTexts, LocalEvidenceAndCharsetConflict) {
  html::ExtractedPage p;
  p.charset = "UTF-8";
  p.json_ld = {R"({"@type":"LocalBusiness","telephone":"1"})"};
  Fetch f;
  f.content_type = "text/html; charset=\"iso-8859-1\"";
  f.local_rules = true;
  auto fs = run(p, f);
  EXPECT_EQ(evidence_of(fs, "CHARSET_CONFLICT"), "HTML charset: UTF-8; HTTP charset: iso-8859-1");
  EXPECT_EQ(evidence_of(fs, "NAP_SCHEMA_INCOMPLETE"), "address: missing; telephone: present");
  // The second run reuses the same fetch and adds a mount marker and 4 scripts. The page has no
  // body text, so the source word count in the evidence is 0.
  p.app_mount = true;
  p.scripts = 4;
  auto rendered = run(p, f);
  const Finding* cr = find(rendered, "CLIENT_RENDERED_SUSPECTED");
  ASSERT_NE(cr, nullptr);
  EXPECT_EQ(cr->evidence, "Source words: 0; scripts: 4; application mount marker: present");
}
