// Site analysis over synthetic crawls: run pillars, duplicates and their penalty,
// coverage, canonicals, orphans, failed pages and where the site findings go.
#include "audit/site/site_analysis.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit/site/content_digest.hpp"

namespace palvin::audit {
namespace {

// Start URL given to every analysis; the page built at "/" resolves to it, and the tests expect
// that page's list, findings[0], to carry the site-wide findings.
constexpr const char* kStart = "https://a.test/";

// A typo in a test URL shows up as a non-fatal failure naming the text, rather than passing
// silently.
url::Url U(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

// Sets all twelve sub-scores to one value, so every pillar computed from a page built with it
// comes out at that value; the default 80 is the seo the duplicate tests start from.
PageBreakdown breakdown(std::uint8_t v = 80) {
  PageBreakdown b;
  b.seo_technical = b.seo_on_page = b.seo_content = v;
  b.local_nap = b.local_schema = b.local_relevance = v;
  b.generative_extractability = b.generative_entity_clarity = b.generative_source_quality = v;
  b.aeo_schema = b.aeo_answer_patterns = b.aeo_entity_coverage = v;
  return b;
}

// A fetched, scored, indexable HTML page at `path` linking to `links` (paths).
SitePage page(std::string_view path, std::vector<std::string> links = {}) {
  // final_url equals requested_url, so no redirect is seen. title_key is the path, so titles only
  // collide where a test overrides them.
  SitePage p{U(fmt::format("https://a.test{}", path))};
  p.final_url = p.requested_url;
  p.status = 200;
  p.response_ms = 100;
  p.html_bytes = 1000;
  DocumentFacts d;
  d.title_key = std::string(path);
  d.indexable = true;
  d.breakdown = breakdown();
  for (const auto& l : links) d.internal_links.push_back(U(fmt::format("https://a.test{}", l)));
  // The count matches the stored links, as on a page whose links were all kept.
  d.internal_link_count = d.internal_links.size();
  p.document = std::move(d);
  return p;
}

// A failed record has only its requested URL and an optional error: no document, no status and no
// breakdown unless a test adds them.
SitePage failed(std::string_view path, std::optional<std::string> error) {
  SitePage p{U(fmt::format("https://a.test{}", path))};
  p.fetch_error = std::move(error);
  return p;
}

// Run id 7 is what EvidenceFlagsAndRunId reads back from the evidence.
SiteAnalysis analyze(const SiteCrawl& crawl, bool local = false) {
  return analyze_site(7, U(kStart), crawl, ScoringWeights{}, local);
}

std::vector<std::string> codes(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

bool has_code(const std::vector<Finding>& fs, std::string_view code) {
  return std::any_of(fs.begin(), fs.end(), [&](const Finding& f) { return f.code == code; });
}

// The text is repeated until the body reaches 600 bytes before digesting. The result is
// dereferenced, so these tests need content_group_digest to yield a digest for a body that long;
// equal texts give equal digests.
std::array<unsigned char, 32> digest_of(const std::string& text) {
  std::string body;
  while (body.size() < 600) body += text + " ";
  return content_group_digest(body)->sha256;
}

// Each local sub-score takes the greater of the two pages, here 90, 50 and 60, all from page b,
// and the pillar is built from those to give 69.
TEST(RunScores, LocalTakesTheGreatestPageValue) {
  PageBreakdown a = breakdown(), b = breakdown();
  std::tie(a.local_nap, a.local_schema, a.local_relevance) = std::make_tuple(40, 20, 25);
  std::tie(b.local_nap, b.local_schema, b.local_relevance) = std::make_tuple(90, 50, 60);
  const Scores s = run_scores({&a, &b}, ScoringWeights{}, true);
  EXPECT_EQ(s.local, 69);
}

TEST(RunScores, AbsentOptionalSubScores) {
  PageBreakdown a = breakdown(), b = breakdown();
  a.local_nap = a.local_schema = a.local_relevance = std::nullopt;
  b.local_nap = b.local_schema = b.local_relevance = std::nullopt;
  a.aeo_schema = std::nullopt;
  b.aeo_schema = 20;
  a.aeo_answer_patterns = b.aeo_answer_patterns = std::nullopt;
  a.aeo_entity_coverage = 40;
  b.aeo_entity_coverage = 60;
  const Scores s = run_scores({&a, &b}, ScoringWeights{}, true);
  // 50 stands in for a missing sub-score only when it is missing on every page; a sub-score
  // present on one page uses that page alone.
  EXPECT_EQ(s.local, 50);  // absent everywhere: 50 per sub-score
  // aeo = 20 (present on one page) × 0.35 + 50 (absent) × 0.4 + mean(40, 60) × 0.25 = 39.5
  EXPECT_EQ(s.aeo, 39);
  EXPECT_EQ(s.seo, 80);
  // Overall is the integer mean of four pillars because local applies: 249 / 4 = 62.
  EXPECT_EQ(s.overall, (80 + 50 + 80 + 39) / 4);
}

// With no pages, local is 0 when it applies and absent when it does not; the other pillars and
// overall are 0 either way.
TEST(RunScores, WithoutPagesEverythingIsZero) {
  const Scores local = run_scores({}, ScoringWeights{}, true);
  EXPECT_EQ(local, (Scores{0, 0, 0, 0, 0}));
  const Scores plain = run_scores({}, ScoringWeights{}, false);
  EXPECT_EQ(plain.local, std::nullopt);
  EXPECT_EQ(plain.generative, 0);
  EXPECT_EQ(plain.overall, 0);
}

// When local does not apply, the local pillar and every page's local sub-scores are dropped, and
// overall averages the remaining three pillars.
TEST(SiteAnalysis, NotLocalApplicableDropsLocalEverywhere) {
  SiteCrawl crawl;
  crawl.pages = {page("/", {"/b"}), page("/b", {"/"})};
  // Page b gets 61 everywhere so the local run below can show its local_nap passing through
  // unchanged.
  crawl.pages[1].document->breakdown = breakdown(61);
  const auto a = analyze(crawl, false);
  EXPECT_EQ(a.scores.local, std::nullopt);
  for (const auto& b : a.breakdowns) {
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->local_nap, std::nullopt);
    EXPECT_EQ(b->local_relevance, std::nullopt);
  }
  EXPECT_EQ(a.scores.overall, (a.scores.seo + *a.scores.generative + a.scores.aeo) / 3);
  const auto local = analyze(crawl, true);
  EXPECT_TRUE(local.scores.local.has_value());
  EXPECT_EQ(local.breakdowns[1]->local_nap, 61);
}

// The expected values fit 3 seo points per title group and 8 per content group, at most 20 in all
// and never below 0. For example, 80 - (3 + 2 × 8) = 61. The last row shows huge counts still stop
// at 60.
TEST(DuplicatePenalty, Table) {
  struct Case {
    std::uint8_t seo;
    std::uint32_t titles, contents;
    std::uint8_t want;
  };
  const Case cases[] = {
      {80, 1, 0, 77}, {80, 7, 0, 60}, {80, 1, 2, 61}, {10, 1, 2, 0}, {80, 0, 0, 80}, {80, 4000000000u, 4000000000u, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.seo, c.titles, c.contents));
    // The arguments are seo 80 or 10, local not applicable, local 0, then 60 for each of the other
    // two pillars.
    const Scores s = apply_duplicate_penalty(overall_score(c.seo, false, 0, 60, 60), false, c.titles, c.contents);
    EXPECT_EQ(s.seo, c.want);
    // The penalty recomputes overall from the reduced seo, so with the table's first row this is
    // (77 + 60 + 60) / 3 = 65.
    EXPECT_EQ(s.overall, (c.want + 60 + 60) / 3);
  }
}

// 2/3 = 66.67 gives 67, and 1/8 = 12.5 rounds up to 13. A zero denominator yields 0 instead of
// dividing.
TEST(Percent, RoundsHalvesUp) {
  EXPECT_EQ(percent_of(2, 3), 67);
  EXPECT_EQ(percent_of(1, 8), 13);
  EXPECT_EQ(percent_of(0, 0), 0);
  EXPECT_EQ(percent_of(5, 5), 100);
}

TEST(SiteAnalysis, DuplicateTitlesAndContentCostSeoPoints) {
  SiteCrawl crawl;
  crawl.sitemap_found = true;
  crawl.pages = {page("/", {"/a", "/b", "/c"}), page("/a", {"/"}), page("/b", {"/"}), page("/c", {"/"})};
  // /a and /b share a title, and /b and /c share a digest, so /b sits in both groups.
  crawl.pages[1].document->title_key = "same";
  crawl.pages[2].document->title_key = "same";
  crawl.pages[2].document->content_digest = digest_of("shared words");
  crawl.pages[3].document->content_digest = digest_of("shared words");
  crawl.pages[3].document->indexable = true;
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.duplicate_title_groups, 1u);
  EXPECT_EQ(a.evidence.duplicate_content_groups, 1u);
  // One title group costs 3 and one content group costs 8, so 80 - 11.
  EXPECT_EQ(a.scores.seo, 80 - 11);
  // Site findings land on the start page's list.
  const auto& start = a.findings[0];
  ASSERT_TRUE(has_code(start, "DUPLICATE_TITLES"));
  ASSERT_TRUE(has_code(start, "DUPLICATE_CONTENT"));

  // A noindex page takes no part.
  crawl.pages[2].document->indexable = false;
  const auto b = analyze(crawl);
  EXPECT_EQ(b.evidence.duplicate_title_groups, 0u);
  EXPECT_EQ(b.evidence.duplicate_content_groups, 0u);
  EXPECT_EQ(b.scores.seo, 80);
}

TEST(SiteAnalysis, RedirectOntoACrawledPageIsNotADuplicate) {
  // /about redirected to /about/, which was also crawled from a link: both records hold
  // the same page and must not form a title or content group.
  SiteCrawl crawl;
  crawl.sitemap_found = true;
  SitePage about = page("/about/", {"/"});
  // Both records end at /about/ with the same title and digest; only their requested URLs differ,
  // and grouping follows the final URL.
  about.requested_url = U("https://a.test/about");
  about.document->content_digest = digest_of("about us");
  SitePage direct = page("/about/", {"/"});
  direct.document->content_digest = digest_of("about us");
  crawl.pages = {page("/", {"/about", "/about/"}), about, direct};
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.duplicate_title_groups, 0u);
  EXPECT_EQ(a.evidence.duplicate_content_groups, 0u);
  EXPECT_FALSE(has_code(a.findings[0], "DUPLICATE_TITLES"));
  EXPECT_FALSE(has_code(a.findings[0], "DUPLICATE_CONTENT"));
  EXPECT_EQ(a.scores.seo, 80);
  EXPECT_EQ(a.evidence.indexable_pages, 3u);  // each record still counts as a page of the crawl
  // The links reach the first record of /about/; the second is not an orphan either.
  EXPECT_EQ(a.evidence.orphan_pages, 0u);
  EXPECT_FALSE(has_code(a.findings[0], "ORPHAN_PAGES"));
}

// Of three indexable pages, / and /a are listed, so coverage is 2 of 3 = 67%. /elsewhere counts
// toward sitemap_urls but matches no crawled page. /b is the gap entry.
TEST(SiteAnalysis, SitemapCoverageAndGapList) {
  SiteCrawl crawl;
  crawl.sitemap_found = true;
  crawl.pages = {page("/", {"/a", "/b"}), page("/a", {"/"}), page("/b", {"/"})};
  crawl.sitemap_urls = {"https://a.test/", "https://a.test/a", "https://a.test/elsewhere"};
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.indexable_pages, 3u);
  EXPECT_EQ(a.evidence.sitemap_coverage_percent, 67);
  EXPECT_EQ(a.evidence.sitemap_urls, 3u);
  EXPECT_TRUE(has_code(a.findings[0], "SITEMAP_COVERAGE_GAP"));
  for (const auto& f : a.findings[0]) {
    if (f.code == "SITEMAP_COVERAGE_GAP") {
      EXPECT_EQ(f.evidence,
                "3 sitemap URLs discovered; 3 indexable pages crawled\n\nIndexable URLs absent from the "
                "sitemap:\nhttps://a.test/b");
    }
  }
}

TEST(SiteAnalysis, CanonicalConflictsAndClusters) {
  struct Case {
    const char* why;
    bool declares;
    std::optional<std::string> canonical;
    bool conflict;
  };
  // The rows cover declaring without any URL, naming a crawled 404, naming another host, naming an
  // uncrawled same-site URL, naming itself, and a www/http form of the start page.
  const std::vector<Case> cases = {
      {"declared but no URL even relative", true, std::nullopt, true},
      {"names a crawled same-site page that answered 404", true, "https://a.test/gone", true},
      {"names another site", true, "https://other.test/", true},
      {"names a same-site URL that was not crawled", true, "https://a.test/never", false},
      {"names itself", true, "https://a.test/x", false},
      {"www form over http of a crawled page", true, "http://www.a.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SiteCrawl crawl;
    crawl.sitemap_found = true;
    SitePage x = page("/x", {"/"});
    x.document->declares_canonical = c.declares;
    if (c.canonical) x.document->canonical = U(*c.canonical);
    // /gone has a status but no error, standing for a crawled page that answered 404.
    SitePage gone = failed("/gone", std::nullopt);
    gone.status = 404;
    gone.final_url = gone.requested_url;
    crawl.pages = {page("/", {"/x"}), x, gone};
    const auto a = analyze(crawl);
    EXPECT_EQ(a.evidence.canonical_conflicts, c.conflict ? 1u : 0u);
    EXPECT_EQ(has_code(a.findings[0], "CANONICAL_CONFLICTS"), c.conflict);
    EXPECT_EQ(a.evidence.canonical_coverage_percent, 50);  // one of two pages with a document
  }
}

// Three pages naming the same canonical form one cluster; a single page naming itself forms none.
TEST(SiteAnalysis, CanonicalClusterOfThree) {
  SiteCrawl crawl;
  crawl.pages = {page("/", {"/b", "/c"}), page("/b", {"/"}), page("/c", {"/"})};
  for (auto& p : crawl.pages) {
    p.document->declares_canonical = true;
    p.document->canonical = U("https://a.test/");
  }
  EXPECT_EQ(analyze(crawl).evidence.canonical_clusters, 1u);
  // Every page declares a canonical, so coverage is 3 of 3.
  EXPECT_EQ(analyze(crawl).evidence.canonical_coverage_percent, 100);

  SiteCrawl lone;
  lone.pages = {page("/")};
  lone.pages[0].document->declares_canonical = true;
  lone.pages[0].document->canonical = U("https://a.test/");
  EXPECT_EQ(analyze(lone).evidence.canonical_clusters, 0u);
}

TEST(SiteAnalysis, OrphansAndTheStartPage) {
  SiteCrawl crawl;
  crawl.sitemap_found = true;
  // /self links only to itself; /lost has no links at all; /a is linked from the start page.
  crawl.pages = {page("/", {"/a"}), page("/a"), page("/self", {"/self"}), page("/lost")};
  // /self's link to itself does not count, and / is exempt as the start page, so only /lost and
  // /self are orphans.
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.orphan_pages, 2u);
  for (const auto& f : a.findings[0]) {
    if (f.code == "ORPHAN_PAGES") {
      // The affected list is sorted, so /lost comes before /self whatever the crawl order.
      EXPECT_EQ(f.evidence, "Orphan pages: 2\n\nAffected pages:\nhttps://a.test/lost\nhttps://a.test/self");
    }
  }
  EXPECT_TRUE(has_code(a.findings[0], "ORPHAN_PAGES"));
  // findings[1] belongs to /a, which never gets site findings.
  EXPECT_FALSE(has_code(a.findings[1], "ORPHAN_PAGES"));
}

TEST(SiteAnalysis, WithoutStartPageTheFirstPageCarriesSiteFindings) {
  // The start URL redirected to /home and no page has the start URL's key.
  SiteCrawl crawl;
  SitePage home = page("/home", {"/b"});
  home.requested_url = U(kStart);
  crawl.pages = {home, page("/b", {"/home"})};
  const auto a = analyze(crawl);
  // sitemap_found is left unset here, so SITEMAP_MISSING fires and lands on the first page because
  // no record resolves to the start URL.
  EXPECT_TRUE(has_code(a.findings[0], "SITEMAP_MISSING"));
  EXPECT_FALSE(has_code(a.findings[1], "SITEMAP_MISSING"));
  EXPECT_EQ(a.evidence.orphan_pages, 0u);  // both are linked by the other

  SiteCrawl alone;
  SitePage moved = page("/home");
  moved.requested_url = U(kStart);
  alone.pages = {moved};
  EXPECT_EQ(analyze(alone).evidence.orphan_pages, 1u);  // no page is exempt
}

TEST(SiteAnalysis, FailedPages) {
  SiteCrawl crawl;
  SitePage timed = failed("/slow", "Request timed out after 30 seconds.");
  SitePage notfound = failed("/missing", std::nullopt);
  notfound.final_url = notfound.requested_url;
  notfound.status = 404;
  notfound.response_ms = 400;
  notfound.html_bytes = 10;
  notfound.depth = 3;
  crawl.pages = {page("/", {"/slow", "/missing"}), timed, notfound};
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.pages_crawled, 3u);
  EXPECT_EQ(a.evidence.pages_failed, 2u);
  EXPECT_EQ(a.evidence.indexable_pages, 1u);
  EXPECT_EQ(a.evidence.average_response_ms, 250u);  // (100 + 400) / 2
  EXPECT_EQ(a.evidence.max_depth, 3u);
  // findings holds one list per crawled record in crawl order. The timed-out page's list holds
  // only the fetch failure, with its error as detail and its URL as evidence.
  EXPECT_EQ(codes(a.findings[1]), std::vector<std::string>{"PAGE_FETCH_FAILED"});
  EXPECT_EQ(a.findings[1][0].detail, "Request timed out after 30 seconds.");
  EXPECT_EQ(a.findings[1][0].evidence, "https://a.test/slow");
  // A 404 without an error text gets the fallback detail.
  EXPECT_EQ(a.findings[2][0].detail, "No parseable HTML response was available.");
  // Authority is one value per record, and failed records get 0.
  EXPECT_EQ(a.authority, (std::vector<std::uint8_t>{100, 0, 0}));
  EXPECT_FALSE(a.breakdowns[1].has_value());
  ASSERT_EQ(a.evidence.top_authority_pages.size(), 1u);
  EXPECT_EQ(a.evidence.top_authority_pages[0].url, "https://a.test/");
  EXPECT_EQ(a.evidence.orphan_pages, 0u);
}

TEST(SiteAnalysis, OnlyARobotsBlockedStartPage) {
  SiteCrawl crawl;
  crawl.pages = {failed("/", "Disallowed by robots.txt.")};
  const auto a = analyze(crawl, true);
  // The blocked start page carries its own failure first, then the site finding, in one list.
  EXPECT_EQ(codes(a.findings[0]), (std::vector<std::string>{"PAGE_FETCH_FAILED", "SITEMAP_MISSING"}));
  // Every pillar is 0, local included since it applies, because no page has a breakdown.
  EXPECT_EQ(a.scores, (Scores{0, 0, 0, 0, 0}));
  EXPECT_EQ(a.evidence.pages_failed, 1u);
  EXPECT_EQ(a.evidence.average_response_ms, 0u);
}

TEST(SiteAnalysis, EmptyCrawl) {
  // An empty crawl yields no findings lists at all, not even an empty one for a start page.
  const auto a = analyze(SiteCrawl{});
  EXPECT_TRUE(a.findings.empty());
  EXPECT_EQ(a.evidence.pages_crawled, 0u);
  EXPECT_EQ(a.scores.overall, 0);
}

TEST(SiteAnalysis, EvidenceFlagsAndRunId) {
  SiteCrawl crawl;
  crawl.pages = {page("/")};
  crawl.sitemap_found = true;
  crawl.sitemap_robots_declared = true;
  crawl.sitemap_limited = true;
  crawl.crawl_budget_reached = true;
  crawl.pages[0].document->client_render = true;
  const auto a = analyze(crawl);
  EXPECT_EQ(a.evidence.run_id, 7);
  EXPECT_TRUE(a.evidence.sitemap_robots_declared);
  EXPECT_EQ(a.evidence.client_render_risk_pages, 1u);
  // Only the two flag findings fire. A sitemap was found, and a lone indexable page with 0%
  // coverage raises no coverage gap, as the rules test's one-page case also shows.
  EXPECT_EQ(codes(a.findings[0]), (std::vector<std::string>{"SITEMAP_SCAN_LIMIT_REACHED", "CRAWL_BUDGET_REACHED"}));
}

}  // namespace
}  // namespace palvin::audit
