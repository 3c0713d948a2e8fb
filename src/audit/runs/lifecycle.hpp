// The life of an audit run: start (validation, site key, the run row, the background task),
// cancellation, and the task that runs the single-page or site flow and records failures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audit/runs/audit_context.hpp"
#include "audit/runs/run_record.hpp"
#include "core/result.hpp"
#include "url/url.hpp"

namespace palvin {
class Runtime;
}

namespace palvin::audit {

// Refuses a text over kMaxAuditUrlBytes, trims white space, parses an absolute URL, refuses other schemes than http and https,
// a missing host and user information, and removes the fragment (the query stays).
Result<url::Url> validate_audit_url(std::string_view text);

// The URL with path "/" and without query and fragment.
url::Url site_root_url(const url::Url& u);

// The targets.root_url of a run: the site root for a crawl, the page itself otherwise.
std::string site_key(const url::Url& validated, const AuditMode& mode);

struct PendingRun {
  std::int64_t run_id = 0;
  std::shared_ptr<LiveRuns::Entry> live;  // the run is live while its task holds this
};

// Records the target, refuses a second active run of it and inserts the pending run, all
// under one lock. An active run of the target whose task is not alive in this process was
// left behind: it is marked interrupted (db::kInterruptedRunCause, with completed_at) and does not
// block. The new run is live from its insertion on.
Result<PendingRun> insert_pending_run(db::DbState& db, LiveRuns& live_runs, std::string_view site_key,
                                      const AuditMode& mode, bool local_applicable);

// Validates the request, inserts the run and starts its task as a tracked background job
// of `runtime`; returns the run id without waiting for the task.
Result<std::int64_t> start_audit(const AuditContext& ctx, Runtime& runtime, std::string_view url_text,
                                 const AuditMode& mode, bool local_applicable);

// Runs the run's flow; a failure is stored as the run's "failed:" status (unless cancelled).
void run_audit_task(const AuditContext& ctx, std::int64_t run_id, const url::Url& url, bool local_applicable,
                    const AuditMode& mode);

inline constexpr std::string_view kCompetitorRefusal =
    "Competitor crawling is not available yet. Run a site or single-page audit.";
inline constexpr std::string_view kAlreadyRunning = "An audit is already running for this site.";
inline constexpr std::string_view kOnlyHttpUrls = "Only absolute HTTP and HTTPS URLs are supported.";
inline constexpr std::size_t kMaxAuditUrlBytes = 8'192;
inline constexpr std::string_view kUrlTooLong = "The URL is too long.";
inline constexpr std::string_view kNoCredentialUrls = "URLs with a user name or password are not supported.";

}  // namespace palvin::audit
