// The page inventory of one run: every stored page with its fetch facts, link counts,
// authority, scores and finding counts, and a summary of the whole list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/page/scoring.hpp"
#include "core/json_write.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct Page {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::string url;
  std::optional<std::string> requested_url;
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> fetch_error;
  std::optional<std::string> canonical_url;
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::uint32_t depth = 0;
  std::optional<std::uint64_t> response_ms;
  std::optional<std::uint64_t> html_bytes;
  bool in_sitemap = false;
  bool indexable = false;
  std::uint8_t internal_authority = 0;
  std::uint32_t internal_links = 0;
  std::uint32_t external_links = 0;
  std::uint32_t unique_internal_links = 0;
  std::uint32_t unique_external_links = 0;
  std::optional<Scores> scores;
  std::optional<PageBreakdown> breakdown;
  std::uint32_t finding_count = 0;
  std::uint32_t critical_findings = 0;
  std::uint32_t warning_findings = 0;
};

struct PageSummary {
  std::uint32_t total_pages = 0;
  std::uint32_t scored_pages = 0;
  std::uint32_t unavailable_pages = 0;
  std::uint32_t pages_needing_attention = 0;
  std::optional<std::uint8_t> median_overall;
  std::optional<std::int64_t> strongest_page_id;
  std::optional<std::int64_t> weakest_page_id;
  bool requires_rerun = false;
  bool operator==(const PageSummary&) const = default;
};

struct RunPages {
  std::vector<Page> pages;
  PageSummary summary;
};

// Pages with an overall score below this need attention.
inline constexpr std::uint8_t kAttentionBelow = 60;

// The summary of a page list in query order (url, then id); `run_done` says whether the
// run's status is exactly "done". Cannot fail.
PageSummary run_pages_summary(const std::vector<Page>& pages, bool run_done);

// AuditNotFound for an unknown run; Database for a failing query or an unreadable row.
Result<RunPages> read_run_pages(db::DbState& db, std::int64_t run_id);

void write_page_json(JsonWriter& w, const Page& page);
void write_page_summary_json(JsonWriter& w, const PageSummary& summary);
std::string run_pages_json(const RunPages& pages);

}  // namespace palvin::audit
