// Site rules: the finding for a crawled page that could not be audited, and the findings
// that judge a site crawl as a whole (sitemap, canonicals, duplicates, orphans, budget).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/page/evidence.hpp"
#include "audit/page/finding.hpp"

namespace palvin::audit {

// Caps of the evidence lists.
inline constexpr std::size_t kSiteUrlListCap = 20;     // conflicts, orphans, sitemap gap
inline constexpr std::size_t kDuplicateGroupCap = 10;  // title and content groups
inline constexpr std::size_t kUrlsShownPerGroup = 5;

// One row of the site rule catalogue, in the order the rules are produced.
struct SiteRule {
  std::string_view code;
  FindingCategory category;
  FindingSeverity severity;
  std::string_view title;
  std::string_view detail;  // "{}" stands for the count named by the rule
  std::string_view recommendation;
};

// PAGE_FETCH_FAILED first, then the eight site findings in the order they are tested.
std::span<const SiteRule> site_rule_catalogue();

// A group of two or more pages that share a key; `urls` in crawl order (all of them).
struct DuplicateGroup {
  std::string key;
  std::vector<std::string> urls;
};

// The lists that the site findings show besides the evidence counts.
struct SiteRuleLists {
  std::vector<std::string> sitemap_gap_urls;  // indexable pages absent from the sitemap, crawl order
  std::vector<std::string> conflict_urls;     // pages with a conflicting canonical
  std::vector<DuplicateGroup> title_groups;   // groups of 2 or more, key = normalised title
  std::vector<DuplicateGroup> content_groups; // groups of 2 or more (the key is not shown)
  std::vector<std::string> orphan_urls;
};

// The only finding of a page that was not analysed: its fetch error as detail (or a fixed
// text) and its requested URL as evidence.
Finding page_fetch_failed_finding(const std::optional<std::string>& fetch_error,
                                  std::string_view requested_url);

// The site findings that apply, in catalogue order.
std::vector<Finding> site_findings(const RunEvidence& evidence, const SiteRuleLists& lists);

// `text` alone when `items` is empty; else text, two line feeds, label, ":", a line feed
// and the items joined by line feeds.
std::string append_evidence_list(std::string text, std::string_view label,
                                 const std::vector<std::string>& items);

// One DUPLICATE_TITLES entry: the key in typographic quotes, then the group's first five
// URL texts, each on its own line.
std::string format_duplicate_group(const DuplicateGroup& group);
// One DUPLICATE_CONTENT entry: the group's first five URL texts, one per line.
std::string first_duplicate_group(const DuplicateGroup& group);

// The items sorted by their bytes, the first `cap` kept.
std::vector<std::string> sorted_capped(std::vector<std::string> items, std::size_t cap);

}  // namespace palvin::audit
