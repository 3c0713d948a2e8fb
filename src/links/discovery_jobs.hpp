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
#include "db/db_state.hpp"

namespace palvin {
class Runtime;
}

namespace palvin::links {

inline constexpr std::uint32_t kDefaultDiscoveryPages = 100;
inline constexpr std::uint32_t kMinDiscoveryPages = 10;
inline constexpr std::uint32_t kMaxDiscoveryPages = 250;
inline constexpr std::string_view kDiscoveryBusyText = "Backlink discovery is already running for this site.";
inline constexpr std::string_view kCancelledByUserText = "Cancelled by user.";

enum class DiscoveryStatus { Pending, Running, Done, Cancelled, Failed };

std::string_view variant_name(DiscoveryStatus status);
// Exactly "running", "done", "cancelled" or "failed"; any other text reads as Pending.
DiscoveryStatus discovery_status_from_stored(std::string_view text);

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

// The body a job runs: discover_backlinks with the wiring of the caller.
using DiscoveryBody = std::function<Status(std::int64_t discovery_id, std::int64_t target_id,
                                           std::uint32_t max_pages)>;

// Inserts the job and starts `body` as a tracked background job of `runtime` through
// run_discovery_task; answers the new id without waiting.
Result<std::int64_t> start_backlink_discovery(db::DbState& db, Runtime& runtime, std::int64_t target_id,
                                              std::optional<std::uint32_t> max_pages, DiscoveryBody body);

// The newest job of the site, or nothing.
Result<std::optional<Discovery>> get_backlink_discovery(db::DbState& db, std::int64_t target_id);

// Marks a pending or running job cancelled; any other id changes nothing.
Status cancel_backlink_discovery(db::DbState& db, std::int64_t discovery_id);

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
// Whether the job's row says cancelled; a missing row is a database error.
Result<bool> is_discovery_cancelled(db::DbState& db, std::int64_t discovery_id);

}  // namespace palvin::links
