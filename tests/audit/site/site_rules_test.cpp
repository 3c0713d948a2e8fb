// Site findings: which rules fire, their texts and their capped, sorted evidence lists.
#include "audit/site/site_rules.hpp"

#include "audit/site/finding_codes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace palvin::audit {
namespace {

// Codes come back in the order site_findings emitted them, so comparisons also check rule order.
std::vector<std::string> codes_of(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

// A missing code records a failure but returns a static empty Finding, so the test continues
// without a dangling reference.
const Finding& by_code(const std::vector<Finding>& fs, const std::string& code) {
  for (const auto& f : fs) {
    if (f.code == code) return f;
  }
  ADD_FAILURE() << "no finding " << code;
  static Finding none;
  return none;
}

TEST(SiteRules, WhichRulesFire) {
  struct Case {
    const char* why;
    RunEvidence e;
    std::vector<std::string> codes;
  };
  // Starts from evidence that fires nothing (sitemap found, full coverage, five indexable pages)
  // and applies one edit per case.
  auto ev = [](auto&& edit) {
    RunEvidence e;
    e.sitemap_found = true;
    e.sitemap_coverage_percent = 100;
    e.indexable_pages = 5;
    edit(e);
    return e;
  };
  const std::vector<Case> cases = {
      {"clean crawl", ev([](RunEvidence&) {}), {}},
      {"no sitemap never reports a coverage gap",
       ev([](RunEvidence& e) { e.sitemap_found = false; e.sitemap_coverage_percent = 0; }),
       {"SITEMAP_MISSING"}},
      {"89% on two pages", ev([](RunEvidence& e) { e.sitemap_coverage_percent = 89; e.indexable_pages = 2; }),
       {"SITEMAP_COVERAGE_GAP"}},
      {"90% is enough", ev([](RunEvidence& e) { e.sitemap_coverage_percent = 90; }), {}},
      {"one indexable page missing", ev([](RunEvidence& e) { e.sitemap_coverage_percent = 0; e.indexable_pages = 1; }),
       {}},
      {"scan limit with a missing sitemap",
       ev([](RunEvidence& e) { e.sitemap_found = false; e.sitemap_limited = true; }),
       {"SITEMAP_MISSING", "SITEMAP_SCAN_LIMIT_REACHED"}},
      {"everything at once", ev([](RunEvidence& e) {
         // 10% coverage on five indexable pages is below the 90% the earlier row shows to be
         // enough.
         e.sitemap_coverage_percent = 10;
         e.sitemap_limited = true;
         e.canonical_conflicts = 1;
         e.duplicate_title_groups = 1;
         e.duplicate_content_groups = 1;
         e.orphan_pages = 1;
         e.crawl_budget_reached = true;
       }),
       {"SITEMAP_COVERAGE_GAP", "SITEMAP_SCAN_LIMIT_REACHED", "CANONICAL_CONFLICTS", "DUPLICATE_TITLES",
        "DUPLICATE_CONTENT", "ORPHAN_PAGES", "CRAWL_BUDGET_REACHED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Lists are empty here, so only the counts and flags decide which rules fire. The last case
    // fixes the order of all seven.
    EXPECT_EQ(codes_of(site_findings(c.e, {})), c.codes);
  }
}

// Twenty-six URLs go in, but the detail uses the evidence count of 25. The list is sorted bytewise
// and cut to twenty: Z, then p01 to p19.
TEST(SiteRules, OrphanListKeepsTheTwentySmallestInByteOrder) {
  RunEvidence e;
  e.sitemap_found = true;
  e.sitemap_coverage_percent = 100;
  e.orphan_pages = 25;
  SiteRuleLists lists;
  // Pushed in descending order so the sort is visible in the output.
  for (int i = 25; i >= 1; --i) lists.orphan_urls.push_back(fmt::format("https://a.test/p{:02}", i));
  lists.orphan_urls.push_back("https://a.test/Z");  // capitals sort before small letters
  const auto fs = site_findings(e, lists);
  const Finding& f = by_code(fs, "ORPHAN_PAGES");
  EXPECT_EQ(f.category, FindingCategory::Seo);
  EXPECT_EQ(f.severity, FindingSeverity::Warning);
  EXPECT_EQ(f.detail, "25 crawled pages received no internal links from other pages in the audit graph.");
  std::string want = "Orphan pages: 25\n\nAffected pages:\nhttps://a.test/Z";
  for (int i = 1; i <= 19; ++i) want += fmt::format("\nhttps://a.test/p{:02}", i);
  EXPECT_EQ(f.evidence, want);
}

TEST(SiteRules, TitleGroupsShowQuotedKeysFiveUrlsAndTenEntries) {
  RunEvidence e;
  e.sitemap_found = true;
  e.sitemap_coverage_percent = 100;
  e.duplicate_title_groups = 12;
  SiteRuleLists lists;
  // Groups are pushed from key 11 down to 00. Only group 00 has seven URLs, to show the cut to
  // five per group.
  for (int g = 11; g >= 0; --g) {
    DuplicateGroup group{fmt::format("title {:02}", g), {}};
    const int size = g == 0 ? 7 : 2;
    for (int p = 0; p < size; ++p) group.urls.push_back(fmt::format("https://a.test/{}/{}", g, p));
    lists.title_groups.push_back(group);
  }
  lists.title_groups.push_back({"lonely", {"https://a.test/lonely"}});  // not a duplicate group
  const auto fs = site_findings(e, lists);
  const Finding& f = by_code(fs, "DUPLICATE_TITLES");
  EXPECT_EQ(f.detail, "12 duplicate title groups were found across this crawl.");
  // Groups appear sorted by key, with keys in curly quotes, each followed by at most five URLs.
  const std::string head =
      "Duplicate title groups: 12\n\nExamples:\n\u201Ctitle 00\u201D\nhttps://a.test/0/0\nhttps://a.test/0/1\n"
      "https://a.test/0/2\nhttps://a.test/0/3\nhttps://a.test/0/4\n\u201Ctitle 01\u201D\n";
  ASSERT_TRUE(f.evidence.has_value());
  EXPECT_EQ(f.evidence->substr(0, head.size()), head);
  // Ten groups are shown, 00 through 09, so title 10 and 11 are left out; the one-URL group is
  // never shown.
  EXPECT_NE(f.evidence->find("title 09"), std::string::npos);
  EXPECT_EQ(f.evidence->find("title 10"), std::string::npos);
  EXPECT_EQ(f.evidence->find("lonely"), std::string::npos);
}

TEST(SiteRules, ContentGroupsShowUrlsOnly) {
  RunEvidence e;
  e.sitemap_found = true;
  e.sitemap_coverage_percent = 100;
  e.duplicate_content_groups = 2;
  SiteRuleLists lists;
  // The output puts group 0000 before ffff, keeps each group's URLs in the given order (z before
  // y), and never shows the keys.
  lists.content_groups = {{"ffff", {"https://a.test/z", "https://a.test/y"}},
                          {"0000", {"https://a.test/b", "https://a.test/c"}}};
  const auto fs = site_findings(e, lists);
  const Finding& f = by_code(fs, "DUPLICATE_CONTENT");
  EXPECT_EQ(f.detail, "2 groups of indexable pages have the same normalized visible text.");
  EXPECT_EQ(f.evidence,
            "Duplicate content groups: 2\n\nExample groups:\nhttps://a.test/b\nhttps://a.test/c\n"
            "https://a.test/z\nhttps://a.test/y");
}

TEST(SiteRules, SitemapGapListKeepsCrawlOrder) {
  RunEvidence e;
  e.sitemap_found = true;
  e.sitemap_urls = 3;
  e.indexable_pages = 30;
  e.sitemap_coverage_percent = 10;
  SiteRuleLists lists;
  // Twenty URLs in descending order come out unsorted and all shown, unlike the orphan and
  // conflict lists.
  for (int i = 30; i > 10; --i) lists.sitemap_gap_urls.push_back(fmt::format("https://a.test/{}", i));
  const auto fs = site_findings(e, lists);
  const Finding& f = by_code(fs, "SITEMAP_COVERAGE_GAP");
  EXPECT_EQ(f.detail, "Only 10% of indexable crawled pages were represented in the discovered sitemap inventory.");
  std::string want = "3 sitemap URLs discovered; 30 indexable pages crawled\n\nIndexable URLs absent from the sitemap:";
  for (int i = 30; i > 10; --i) want += fmt::format("\nhttps://a.test/{}", i);
  EXPECT_EQ(f.evidence, want);
}

TEST(SiteRules, CountOnlyEvidenceTexts) {
  RunEvidence e;
  e.sitemap_found = false;
  e.sitemap_limited = true;
  e.sitemap_urls = 5000;
  e.canonical_conflicts = 2;
  e.crawl_budget_reached = true;
  e.pages_crawled = 50;
  SiteRuleLists lists;
  lists.conflict_urls = {"https://a.test/b", "https://a.test/a"};
  const auto fs = site_findings(e, lists);
  // SITEMAP_MISSING carries no evidence at all, not an empty string.
  EXPECT_EQ(by_code(fs, "SITEMAP_MISSING").evidence, std::nullopt);
  EXPECT_EQ(by_code(fs, "SITEMAP_SCAN_LIMIT_REACHED").evidence, "Sitemap URLs retained for analysis: 5000");
  EXPECT_EQ(by_code(fs, "CRAWL_BUDGET_REACHED").evidence, "Pages inspected: 50");
  // Conflict URLs are sorted, so /a precedes /b though they were given the other way round.
  EXPECT_EQ(by_code(fs, "CANONICAL_CONFLICTS").evidence,
            "Canonical conflicts: 2\n\nAffected pages:\nhttps://a.test/a\nhttps://a.test/b");
  EXPECT_EQ(by_code(fs, "CANONICAL_CONFLICTS").severity, FindingSeverity::Critical);
}

TEST(SiteRules, PageFetchFailed) {
  const Finding blocked = page_fetch_failed_finding(std::string("Disallowed by robots.txt."), "https://a.test/x");
  EXPECT_EQ(blocked.code, "PAGE_FETCH_FAILED");
  EXPECT_EQ(blocked.category, FindingCategory::Technical);
  EXPECT_EQ(blocked.severity, FindingSeverity::Critical);
  EXPECT_EQ(blocked.title, "Page could not be audited");
  EXPECT_EQ(blocked.detail, "Disallowed by robots.txt.");
  EXPECT_EQ(blocked.evidence, "https://a.test/x");
  // With no error text the detail falls back to the fixed sentence, the same one site analysis
  // gives a 404 page.
  EXPECT_EQ(page_fetch_failed_finding(std::nullopt, "https://a.test/404").detail,
            "No parseable HTML response was available.");
}

TEST(SiteRules, CatalogueCodesAreUniqueAndTextsFilled) {
  std::set<std::string_view> seen;
  for (const auto& r : site_rule_catalogue()) {
    EXPECT_TRUE(seen.insert(r.code).second) << r.code;
    EXPECT_FALSE(r.title.empty());
    EXPECT_FALSE(r.detail.empty());
    EXPECT_FALSE(r.recommendation.empty());
  }
  // The catalogue holds exactly nine site rules, one more than the eight evidence rules exercised
  // above, the ninth being PAGE_FETCH_FAILED.
  EXPECT_EQ(seen.size(), 9u);
}

TEST(SiteRules, AllFindingCodesIncludeTheSiteCodesOnce) {
  const auto codes = all_finding_codes();
  for (const auto& r : site_rule_catalogue()) {
    // Each site code must appear exactly once in the full code list, neither missing nor
    // duplicated.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), r.code), 1) << r.code;
  }
}

TEST(SiteRules, EvidenceListWithoutItemsIsTheTextAlone) {
  EXPECT_EQ(append_evidence_list("Count: 0", "Label", {}), "Count: 0");
  // Items are added after a blank line and the label with a colon, one per line, in the given
  // order.
  EXPECT_EQ(append_evidence_list("Count: 2", "Label", {"a", "b"}), "Count: 2\n\nLabel:\na\nb");
}

}  // namespace
}  // namespace palvin::audit
