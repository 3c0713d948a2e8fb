// Backlink discovery jobs: the job row and its record, the commands that start, read and
// cancel a job, the operations through which the crawl reports, and the job task that runs
// the crawl and records its failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "crawler/cancel.hpp"
#include "crawler/jobs.hpp"
#include "db/db_state.hpp"
#include "db/statuses.hpp"

namespace palvin {
class Runtime;
}

namespace palvin::links {

inline constexpr std::uint32_t kDefaultDiscoveryPages = 100;
inline constexpr std::uint32_t kMinDiscoveryPages = 10;
inline constexpr std::uint32_t kMaxDiscoveryPages = 250;
inline constexpr std::string_view kDiscoveryBusyText = "Backlink discovery is already running for this site.";
inline constexpr std::string_view kCancelledByUserText = "Cancelled by user.";

// A job's status; its stored and wire texts are the table's in db/statuses.hpp.
using DiscoveryStatus = db::DiscoveryState;

struct Discovery {
  std::int64_t id = 0;
  std::int64_t target_id = 0;
  DiscoveryStatus status = DiscoveryStatus::Pending;
  std::uint32_t pages_scanned = 0;
  std::uint32_t sources_found = 0;
  std::uint32_t max_pages = 0;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> detail;
};

std::string discovery_json(const Discovery& d);

// The page budget: 100 when absent, else the value brought into 10..250.
std::uint32_t discovery_budget(std::optional<std::uint32_t> max_pages);

// Checks the site, refuses a second active job and inserts the pending row, all under one
// hold of the lock; answers the new id.
Result<std::int64_t> insert_discovery(db::DbState& db, std::int64_t target_id, std::uint32_t max_pages);

// The discovery jobs whose task is alive in this process, each with its cancel token; a job
// of a site waits for the tasks of the site's earlier jobs to end before it crawls.
using DiscoveryJobs = crawler::CrawlJobs;

// The body a job runs (the crawl with the wiring of the caller).
using DiscoveryBody = std::function<Status(std::int64_t discovery_id, std::int64_t target_id,
                                           std::uint32_t max_pages)>;
// The crawl of a started job, with the job's cancel token.
using DiscoveryCrawlStart = std::function<Status(std::int64_t discovery_id, std::int64_t target_id,
                                                 std::uint32_t max_pages, const crawler::CancelToken& cancel)>;

// Inserts the job, registers it in `jobs` and starts it as a tracked background job of
// `runtime`: once the site's earlier jobs have ended, run_discovery_task runs `crawl`.
// Answers the new id without waiting.
Result<std::int64_t> start_backlink_discovery(db::DbState& db, Runtime& runtime, DiscoveryJobs& jobs,
                                              std::int64_t target_id, std::optional<std::uint32_t> max_pages,
                                              DiscoveryCrawlStart crawl);

// The newest job of the site, or nothing.
Result<std::optional<Discovery>> get_backlink_discovery(db::DbState& db, std::int64_t target_id);

// Marks a pending or running job cancelled; any other id changes nothing.
Status cancel_backlink_discovery(db::DbState& db, std::int64_t discovery_id);
// The same, and sets the job's cancel token so that its task stops at its next step.
Status cancel_backlink_discovery(db::DbState& db, DiscoveryJobs& jobs, std::int64_t discovery_id);

// Runs the body; its error is stored as the job's failure unless the job was cancelled.
void run_discovery_task(db::DbState& db, std::int64_t discovery_id, std::int64_t target_id,
                        std::uint32_t max_pages, const DiscoveryBody& body);

// Stores `error`'s display text (line breaks as spaces) as the failure of a job that is not
// cancelled; nothing is reported when that fails.
void record_discovery_failure(db::DbState& db, std::int64_t discovery_id, const AppError& error);

// The job is running with these counters (refused silently once cancelled).
Status update_discovery_progress(db::DbState& db, std::int64_t discovery_id, std::uint32_t pages_scanned,
                                 std::uint32_t sources_found);
// The job is done with these counters and message (refused silently once cancelled).
Status complete_discovery(db::DbState& db, std::int64_t discovery_id, std::uint32_t pages_scanned,
                          std::uint32_t sources_found, std::string_view detail);
// The site's backlink rows of origin "discovered".
Result<std::uint32_t> count_discovered_backlinks(db::DbState& db, std::int64_t target_id);

}  // namespace palvin::links
