// SitePage: what a site run keeps of one crawled page once its document has been read —
// the fetch facts and, instead of the whole extracted document, the few document facts
// that site analysis and storage use. Condensing right after extraction keeps a large
// crawl from holding every page's text at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/page/finding.hpp"
#include "audit/page/scoring.hpp"
#include "audit/site/link_table.hpp"
#include "url/url.hpp"

namespace palvin::audit {

struct DocumentFacts {
  // Duplicate grouping keys: the normalised title, the body-text digest (only for bodies of
  // at least 500 alphanumeric characters).
  std::optional<std::string> title_key;
  std::optional<std::array<unsigned char, 32>> content_digest;

  // A canonical is declared (element or Link header), and where it resolves.
  bool declares_canonical = false;
  std::optional<url::Url> canonical;

  bool client_render = false;
  // The indexability judged from the document, the X-Robots-Tag and the status (0 when absent).
  bool indexable = false;

  // Links: the distinct targets the run stores, in first-seen order, as ids into the crawl's
  // LinkTable, and the totals with repeats. When the run's link budget ran out, the
  // distinct targets left out are counted (ids plus left out: the distinct count).
  std::vector<LinkId> internal_links;
  std::vector<LinkId> external_links;
  std::vector<LinkId> entity_links;  // distinct addresses named in the JSON-LD blocks
  std::uint64_t internal_link_count = 0;
  std::uint64_t external_link_count = 0;
  std::uint64_t internal_links_left_out = 0;
  std::uint64_t external_links_left_out = 0;

  // Present when the page was scored: its fetch gave a status, a time and a size.
  std::optional<PageBreakdown> breakdown;
  std::vector<Finding> findings;  // the page rules' findings of a scored page
};

struct SitePage {
  // A record of `requested` with every fetch fact absent.
  explicit SitePage(url::Url requested) : requested_url(std::move(requested)) {}

  url::Url requested_url;
  std::optional<url::Url> final_url;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> response_ms;
  std::optional<std::uint64_t> html_bytes;
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::optional<std::string> link;
  std::optional<std::string> fetch_error;
  std::uint32_t depth = 0;
  bool in_sitemap = false;
  std::optional<DocumentFacts> document;

  // The final URL when present, else the requested URL.
  const url::Url& page_url() const { return final_url ? *final_url : requested_url; }
  // Scored pages: a document with a breakdown.
  bool analysed() const { return document && document->breakdown.has_value(); }
};

}  // namespace palvin::audit
