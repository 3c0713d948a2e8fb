// The single-page audit: fetch one page once, audit it and store the run's results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/runs/audit_context.hpp"
#include "audit/page/evidence.hpp"
#include "core/result.hpp"
#include "net/fetch.hpp"
#include "url/url.hpp"

namespace palvin::audit {

// Audits `url` (already validated) for run `run_id`. Returns without error when the run
// was cancelled before the analysis (nothing stored but a failed fetch's page row) or the
// application quit during it (nothing stored); a cancel during the analysis stores every row
// and leaves the run cancelled. Any failure is returned for the task to record.
Status run_single_page_audit(const AuditContext& ctx, std::int64_t run_id, const url::Url& url,
                             bool local_applicable);

// The pure steps of the flow, visible to tests.
namespace single_page {

// No Content-Type, or a media type (before ";", trimmed, ASCII lower-cased) of exactly
// text/html or application/xhtml+xml.
bool is_html_content_type(const std::optional<std::string>& content_type);

// The user-facing text of a failed fetch.
std::string fetch_error_message(const net::FetchError& error);

// Why an answer cannot be audited (status 400 or more first, then a non-HTML type), or nothing.
std::optional<std::string> refusal_message(std::uint16_t status, const std::optional<std::string>& content_type);

// The facts the one-page evidence is made of.
struct EvidenceFacts {
  std::int64_t run_id = 0;
  std::string final_url;
  std::uint64_t response_ms = 0;
  bool indexable = false;
  bool canonical_resolved = false;
  bool canonical_other_site = false;
  bool client_render = false;
};
RunEvidence one_page_evidence(const EvidenceFacts& facts);

}  // namespace single_page
}  // namespace palvin::audit
