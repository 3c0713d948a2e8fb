// Site analysis: turns the pages of a finished site crawl into per-page breakdowns,
// findings and internal authority, the run's pillar scores, its crawl evidence and the
// site findings. A pure computation over memory; it sends nothing and stores nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit/page/evidence.hpp"
#include "audit/page/finding.hpp"
#include "audit/page/scoring.hpp"
#include "audit/site/site_page.hpp"
#include "settings/settings.hpp"
#include "url/url.hpp"

namespace palvin::audit {

inline constexpr std::uint64_t kMaxDuplicatePenalty = 20;
inline constexpr std::uint64_t kTitleGroupPenalty = 3;
inline constexpr std::uint64_t kContentGroupPenalty = 8;

// The condensed pages of a crawl (crawl order) with the sitemap scan's results.
struct SiteCrawl {
  std::vector<SitePage> pages;
  std::unordered_set<std::string> sitemap_urls;  // page URLs of the sitemaps, frontier form
  bool sitemap_found = false;
  bool sitemap_robots_declared = false;
  bool sitemap_limited = false;
  bool crawl_budget_reached = false;
};

struct SiteAnalysis {
  RunEvidence evidence;
  // One list per page in crawl order; the start page's (or the first page's) list ends
  // with the site findings.
  std::vector<std::vector<Finding>> findings;
  std::vector<std::optional<PageBreakdown>> breakdowns;
  std::vector<std::uint8_t> authority;
  Scores scores;  // after the duplicate penalty
};

// The page key: the frontier form of `url` against the start URL as text; nothing when
// the frontier form rejects it (another scheme or site, a non-page suffix).
std::optional<std::string> crawl_url_key(const url::Url& url, const url::Url& start_url);

SiteAnalysis analyze_site(std::int64_t run_id, const url::Url& start_url, const SiteCrawl& crawl,
                          const ScoringWeights& weights, bool local_applicable);

// The run pillars from the scored breakdowns: means for SEO and Generative, the greatest
// present value for each Local sub-score and the mean over present values for each AEO
// sub-score (50 when none has it).
Scores run_scores(const std::vector<const PageBreakdown*>& breakdowns, const ScoringWeights& weights,
                  bool local_applicable);

// SEO less min(20, 3 × title groups + 8 × content groups) (not below 0), overall again.
Scores apply_duplicate_penalty(const Scores& scores, bool local_applicable, std::uint32_t title_groups,
                               std::uint32_t content_groups);

// round(part ÷ whole × 100) with halves away from zero, within 0..100; 0 when whole is 0.
std::uint8_t percent_of(std::uint64_t part, std::uint64_t whole);

// Page facts of one condensed page for its stored row.
const std::optional<url::Url>& page_canonical_url(const SitePage& page);
bool page_is_indexable(const SitePage& page);
struct PageLinkCounts {
  std::uint64_t internal_links = 0;
  std::uint64_t external_links = 0;
  std::uint64_t unique_internal_links = 0;
  std::uint64_t unique_external_links = 0;
};
PageLinkCounts page_link_counts(const SitePage& page);

}  // namespace palvin::audit
