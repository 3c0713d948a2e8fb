// XML sitemaps: reading one document (urlset or sitemapindex) and the bounded scan of a
// site's sitemaps that yields its listed page URLs in crawl-frontier form.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crawler/document_get.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

inline constexpr std::string_view kSitemapPath = "/sitemap.xml";
inline constexpr std::chrono::milliseconds kSitemapTimeout{12000};
inline constexpr std::size_t kSitemapMaxBytes = 5'242'880;
inline constexpr std::size_t kMaxSitemapDocuments = 12;
inline constexpr std::size_t kMaxSitemapUrls = 5000;

enum class SitemapKind { Other, UrlSet, Index };

// What one XML document says: its root kind and the trimmed, non-empty texts of every
// "loc" element below the root, in document order.
struct SitemapDocument {
  SitemapKind kind = SitemapKind::Other;
  std::vector<std::string> locs;
};

// Parses a sitemap document (UTF-8). Element names are compared by their local name in
// any ASCII case; a "loc" counts when its first child is text. Nothing when the text is
// not well-formed XML with namespaces, or declares a document type.
std::optional<SitemapDocument> parse_sitemap_xml(std::string_view xml);

struct SitemapScan {
  // Listed page URLs on the start URL's site, in crawl-frontier form; at most 5,000.
  std::unordered_set<std::string> page_urls;
  // A fetched document had a urlset or sitemapindex root.
  bool sitemap_found = false;
  // robots.txt declared at least one Sitemap (off-site ones too).
  bool sitemap_robots_declared = false;
  // A queued document stayed unread at the 12-document limit, or 5,000 URLs were kept.
  bool sitemap_limited = false;
};

// Reads the robots-declared sitemaps on the site and "/sitemap.xml", following indexes,
// within the document, URL, size (5 MiB) and time (12 s) limits. Never fails.
SitemapScan scan_sitemaps(const DocumentGet& get, const url::Url& start_url,
                          const std::vector<url::Url>& robots_sitemaps);

}  // namespace palvin::crawler
