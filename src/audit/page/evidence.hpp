// RunEvidence: the crawl evidence record of one run, its JSON text and the strict reader
// of the stored text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/result.hpp"

namespace palvin::audit {

struct AuthorityPage {
  std::string url;
  std::uint8_t authority = 0;
  std::uint32_t inbound_links = 0;
  std::uint32_t depth = 0;
  bool operator==(const AuthorityPage&) const = default;
};

struct RunEvidence {
  std::int64_t run_id = 0;
  std::uint32_t pages_crawled = 0;
  std::uint32_t pages_failed = 0;
  std::uint32_t indexable_pages = 0;
  std::uint32_t max_depth = 0;
  std::uint64_t average_response_ms = 0;
  bool sitemap_found = false;
  bool sitemap_robots_declared = false;
  std::uint32_t sitemap_urls = 0;
  bool sitemap_limited = false;
  std::uint8_t sitemap_coverage_percent = 0;
  std::uint8_t canonical_coverage_percent = 0;
  std::uint32_t canonical_clusters = 0;
  std::uint32_t canonical_conflicts = 0;
  std::uint32_t duplicate_title_groups = 0;
  std::uint32_t duplicate_content_groups = 0;
  std::uint32_t orphan_pages = 0;
  std::uint32_t client_render_risk_pages = 0;
  bool crawl_budget_reached = false;
  std::vector<AuthorityPage> top_authority_pages;
  bool operator==(const RunEvidence&) const = default;
};

// Writes the record as one compact JSON object, keys in field order.
void serialize_run_evidence(JsonWriter& w, const RunEvidence& e);
// The record's JSON text. Kept fallible like every JSON write of a stored record; a caller
// that meets the error fails the run with it (a Database error).
Result<std::string> run_evidence_json(const RunEvidence& e);

// Reads one AuthorityPage object; throws json::ReadError.
AuthorityPage deserialize_authority_page(const json::Json& v);
// Reads a RunEvidence value; throws json::ReadError.
RunEvidence deserialize_run_evidence(const json::Json& v);
// Reads the stored text: nothing without a text; a refusal is a Database error carrying
// the reader's message.
Result<std::optional<RunEvidence>> parse_run_evidence(const std::optional<std::string>& summary);

}  // namespace palvin::audit
