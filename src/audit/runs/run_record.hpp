// What a run audits (AuditMode) and where it stands (RunStatus): their JSON and stored
// text forms and the readers of both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/result.hpp"

namespace palvin::audit {

// ---- AuditMode -------------------------------------------------------------------------

struct SingleUrlMode {
  bool operator==(const SingleUrlMode&) const = default;
};
struct SiteCrawlMode {
  std::uint32_t max_pages = 0;
  bool operator==(const SiteCrawlMode&) const = default;
};
struct CompetitorMode {
  std::vector<std::string> competitors;
  std::uint32_t max_pages_each = 0;
  bool operator==(const CompetitorMode&) const = default;
};

using AuditMode = std::variant<SingleUrlMode, SiteCrawlMode, CompetitorMode>;

// The compact JSON form: "SingleUrl", {"SiteCrawl":{"max_pages":N}},
// {"Competitor":{"competitors":[...],"max_pages_each":N}}.
void write_audit_mode(JsonWriter& w, const AuditMode& mode);
std::string audit_mode_json(const AuditMode& mode);

// Reads an AuditMode from a JSON value; throws json::ReadError with the reader's text.
AuditMode read_audit_mode(const json::Json& v);
// Reads the stored text of the `mode` column; a refusal is a Database error with the
// reader's text.
Result<AuditMode> parse_audit_mode(std::string_view text);

// ---- RunStatus -------------------------------------------------------------------------

struct StatusPending {
  bool operator==(const StatusPending&) const = default;
};
struct StatusCrawling {
  std::uint32_t crawled = 0;
  std::uint32_t total = 0;
  bool operator==(const StatusCrawling&) const = default;
};
struct StatusAnalyzing {
  std::uint32_t analyzed = 0;
  std::uint32_t total = 0;
  bool operator==(const StatusAnalyzing&) const = default;
};
struct StatusScoring {
  bool operator==(const StatusScoring&) const = default;
};
struct StatusDone {
  bool operator==(const StatusDone&) const = default;
};
struct StatusPaused {
  std::string reason;
  bool operator==(const StatusPaused&) const = default;
};
struct StatusFailed {
  std::string cause;
  bool operator==(const StatusFailed&) const = default;
};
struct StatusCancelled {
  bool operator==(const StatusCancelled&) const = default;
};

using RunStatus = std::variant<StatusPending, StatusCrawling, StatusAnalyzing, StatusScoring, StatusDone,
                               StatusPaused, StatusFailed, StatusCancelled>;

// The JSON form: unit variants as their name, data variants as a one-key object.
void write_run_status(JsonWriter& w, const RunStatus& status);
std::string run_status_json(const RunStatus& status);

// The stored text of a status ("pending", "crawling:3:10", "failed:cause", ...); nothing
// for Paused, which has no stored form.
std::optional<std::string> stored_run_status(const RunStatus& status);

// Reads a stored status text; unknown texts read as Pending. Never fails.
RunStatus parse_run_status(std::string_view text);
// The two numbers of a progress text after `prefix` (see the status texts above).
std::pair<std::uint32_t, std::uint32_t> parse_progress_pair(std::string_view text, std::string_view prefix);

// Stored status texts written by the flows (from the status table of db/statuses.hpp).
std::string crawling_status(std::uint32_t crawled, std::uint32_t total);
std::string analyzing_status(std::uint32_t analyzed, std::uint32_t total);

}  // namespace palvin::audit
