// The site rule catalogue, its evidence lists and the findings it produces.
#include "audit/site/site_rules.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace palvin::audit {
namespace {

using C = FindingCategory;
using S = FindingSeverity;

enum RuleIndex : std::size_t {
  kPageFetchFailed,
  kSitemapMissing,
  kSitemapCoverageGap,
  kSitemapScanLimit,
  kCanonicalConflicts,
  kDuplicateTitles,
  kDuplicateContent,
  kOrphanPages,
  kCrawlBudgetReached,
};

// Nine rows that RuleIndex addresses directly. Only the rows whose detail holds "{}"
// (SITEMAP_COVERAGE_GAP, CANONICAL_CONFLICTS, DUPLICATE_TITLES, DUPLICATE_CONTENT, ORPHAN_PAGES)
// are built with a count by site_findings; the rest get std::nullopt and keep their detail text as
// written.
constexpr std::array<SiteRule, 9> kSiteRules = {{
    {"PAGE_FETCH_FAILED", C::Technical, S::Critical, "Page could not be audited",
     "No parseable HTML response was available.",
     "Restore a public HTML response, remove unintended crawl blocks, and verify the URL from a "
     "clean network session before rerunning the audit."},
    {"SITEMAP_MISSING", C::Technical, S::Warning, "No valid XML sitemap was discovered",
     "A sitemap gives search systems a maintained inventory of preferred canonical URLs and helps "
     "diagnose discovery gaps.",
     "Publish a valid XML sitemap containing only canonical, indexable 200 URLs. Reference it in "
     "robots.txt and submit it to the relevant webmaster platforms."},
    {"SITEMAP_COVERAGE_GAP", C::Technical, S::Warning, "Indexable pages are missing from the sitemap",
     "Only {}% of indexable crawled pages were represented in the discovered sitemap inventory.",
     "Reconcile crawled canonical pages with the sitemap. Add missing strategic URLs and remove "
     "redirects, errors, duplicates, and non-indexable entries."},
    {"SITEMAP_SCAN_LIMIT_REACHED", C::Technical, S::Info, "Sitemap inventory exceeded the safety boundary",
     "The sitemap index contained more documents or URLs than this bounded local audit ingests, so "
     "sitemap metrics use a partial inventory.",
     "Split very large inventories by content type, keep sitemap indexes focused on canonical "
     "indexable URLs, and validate the complete inventory in webmaster tooling."},
    {"CANONICAL_CONFLICTS", C::Technical, S::Critical,
     "Canonical declarations conflict with crawl evidence",
     "{} pages declare malformed, off-site, or unsuccessful canonical destinations.",
     "Use one absolute same-site canonical that resolves directly to the preferred indexable 200 "
     "URL. Align redirects, internal links, and sitemap entries with that destination."},
    {"DUPLICATE_TITLES", C::Seo, S::Warning, "Multiple pages share indistinguishable titles",
     "{} duplicate title groups were found across this crawl.",
     "Give each indexable page a distinct title matching its unique intent. Consolidate pages that "
     "compete for the same purpose instead of rewriting titles cosmetically."},
    {"DUPLICATE_CONTENT", C::Seo, S::Warning, "Indexable pages contain duplicate primary content",
     "{} groups of indexable pages have the same normalized visible text.",
     "Consolidate pages serving the same intent, redirect retired variants, or add substantive "
     "page-specific value. Align canonicals and internal links with the retained version."},
    {"ORPHAN_PAGES", C::Seo, S::Warning, "Pages lack internal authority paths",
     "{} crawled pages received no internal links from other pages in the audit graph.",
     "Link strategically important orphan pages from relevant hubs, categories, or contextual "
     "passages. Remove obsolete URLs from the sitemap instead of linking them artificially."},
    {"CRAWL_BUDGET_REACHED", C::Technical, S::Info, "The configured crawl budget was reached",
     "Additional internal or sitemap URLs remained when the bounded audit stopped, so sitewide "
     "coverage is incomplete.",
     "Increase the page budget for the next audit or narrow crawl traps and duplicate URL variants "
     "so important pages fit within the configured boundary."},
}};

// A finding of rule `r` whose detail is filled with `count` when it has a placeholder.
Finding make_finding(RuleIndex r, std::optional<std::uint64_t> count, std::optional<std::string> evidence) {
  // The row is looked up by enum value with no bounds check, so the enum and the catalogue must
  // stay the same length and in the same order.
  const SiteRule& rule = kSiteRules[r];
  Finding f;
  f.category = rule.category;
  f.severity = rule.severity;
  f.code = std::string(rule.code);
  f.title = std::string(rule.title);
  // The detail is a runtime string_view, so fmt::runtime skips compile-time checking and a bad
  // placeholder would only fail here. For example, SITEMAP_COVERAGE_GAP with count 75 gives "Only
  // 75% of indexable crawled pages were represented…".
  f.detail = count ? fmt::format(fmt::runtime(rule.detail), *count) : std::string(rule.detail);
  f.recommendation = std::string(rule.recommendation);
  f.evidence = std::move(evidence);
  return f;
}

// Appends at most kUrlsShownPerGroup URLs to the given prefix, separated by line feeds and with no
// trailing one. A group of 7 URLs shows only its first 5 in crawl order.
std::string first_urls_joined(const DuplicateGroup& group, std::string out) {
  const std::size_t shown = std::min(group.urls.size(), kUrlsShownPerGroup);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += '\n';
    out += group.urls[i];
  }
  return out;
}

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const SiteRule> site_rule_catalogue() { return kSiteRules; }

// The catalogue's fixed detail is used only when no fetch error text exists; the requested URL
// becomes the evidence.
Finding page_fetch_failed_finding(const std::optional<std::string>& fetch_error,
                                  std::string_view requested_url) {
  Finding f = make_finding(kPageFetchFailed, std::nullopt, std::string(requested_url));
  if (fetch_error) f.detail = *fetch_error;
  return f;
}

std::string append_evidence_list(std::string text, std::string_view label,
                                 const std::vector<std::string>& items) {
  // An empty list adds nothing: no blank lines and no label, so the text comes back unchanged.
  if (items.empty()) return text;
  text += "\n\n";
  text += label;
  text += ":\n";
  // Items are joined with no trailing line feed. For example, text "A", label "L" and items {x, y}
  // give "A\n\nL:\nx\ny".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += '\n';
    text += items[i];
  }
  return text;
}

std::string format_duplicate_group(const DuplicateGroup& group) {
  // The key goes inside U+201C/U+201D quotes and is followed by a line feed, so each entry starts
  // with its title and then lists its URLs.
  return first_urls_joined(group, "\u201C" + group.key + "\u201D\n");
}

// With no prefix, the entry starts with its first URL. That URL is what sorted_capped orders
// content groups by.
std::string first_duplicate_group(const DuplicateGroup& group) { return first_urls_joined(group, {}); }

// Sorting happens before capping, so the kept items are the byte-smallest ones, not the first ones
// crawled.
std::vector<std::string> sorted_capped(std::vector<std::string> items, std::size_t cap) {
  std::sort(items.begin(), items.end());  // std::string compares bytes as unsigned char
  if (items.size() > cap) items.resize(cap);
  return items;
}

// Each test appends at most one finding, in catalogue order. The result is empty when no condition
// holds.
std::vector<Finding> site_findings(const RunEvidence& e, const SiteRuleLists& lists) {
  std::vector<Finding> out;
  // A missing sitemap and a coverage gap never appear together; coverage is judged only once a
  // sitemap was found.
  if (!e.sitemap_found) {
    out.push_back(make_finding(kSitemapMissing, std::nullopt, std::nullopt));
  } else if (e.sitemap_coverage_percent <= 89 && e.indexable_pages >= 2) {
    // Unlike the other lists, the gap URLs are not sorted: the first kSiteUrlListCap (20) in crawl
    // order are kept.
    std::vector<std::string> gap(lists.sitemap_gap_urls.begin(),
                                 lists.sitemap_gap_urls.begin() +
                                     std::min(lists.sitemap_gap_urls.size(), kSiteUrlListCap));
    out.push_back(make_finding(
        kSitemapCoverageGap, e.sitemap_coverage_percent,
        append_evidence_list(fmt::format("{} sitemap URLs discovered; {} indexable pages crawled",
                                         e.sitemap_urls, e.indexable_pages),
                             "Indexable URLs absent from the sitemap", gap)));
  }
  // The scan-limit finding does not depend on the tests above, so it can join either sitemap
  // finding.
  if (e.sitemap_limited) {
    out.push_back(make_finding(kSitemapScanLimit, std::nullopt,
                               fmt::format("Sitemap URLs retained for analysis: {}", e.sitemap_urls)));
  }
  // Affected URLs are sorted by bytes and capped at 20, while the detail still states the full
  // count.
  if (e.canonical_conflicts > 0) {
    out.push_back(make_finding(
        kCanonicalConflicts, e.canonical_conflicts,
        append_evidence_list(fmt::format("Canonical conflicts: {}", e.canonical_conflicts), "Affected pages",
                             sorted_capped(lists.conflict_urls, kSiteUrlListCap))));
  }
  if (e.duplicate_title_groups > 0) {
    std::vector<std::string> entries;
    for (const auto& g : lists.title_groups) {
      // Only groups of two or more URLs become entries. The count in the detail comes from the
      // evidence, so it can exceed the ten entries shown.
      if (g.urls.size() >= 2) entries.push_back(format_duplicate_group(g));
    }
    out.push_back(make_finding(
        kDuplicateTitles, e.duplicate_title_groups,
        append_evidence_list(fmt::format("Duplicate title groups: {}", e.duplicate_title_groups), "Examples",
                             sorted_capped(std::move(entries), kDuplicateGroupCap))));
  }
  if (e.duplicate_content_groups > 0) {
    std::vector<std::string> entries;
    for (const auto& g : lists.content_groups) {
      // Entries begin with their first URL, so after sorting, the content groups are ordered by
      // that URL and not by their hidden key.
      if (g.urls.size() >= 2) entries.push_back(first_duplicate_group(g));
    }
    out.push_back(make_finding(
        kDuplicateContent, e.duplicate_content_groups,
        append_evidence_list(fmt::format("Duplicate content groups: {}", e.duplicate_content_groups),
                             "Example groups", sorted_capped(std::move(entries), kDuplicateGroupCap))));
  }
  // The orphan list is sorted and capped at 20 like the conflict list.
  if (e.orphan_pages > 0) {
    out.push_back(make_finding(
        kOrphanPages, e.orphan_pages,
        append_evidence_list(fmt::format("Orphan pages: {}", e.orphan_pages), "Affected pages",
                             sorted_capped(lists.orphan_urls, kSiteUrlListCap))));
  }
  // The evidence records how many pages were inspected when the budget stopped the crawl.
  if (e.crawl_budget_reached) {
    out.push_back(make_finding(kCrawlBudgetReached, std::nullopt,
                               fmt::format("Pages inspected: {}", e.pages_crawled)));
  }
  return out;
}

}  // namespace palvin::audit
