// The discovery crawl wired to the real world: the job's HTTP client with the destination
// policy checked at every connect, robots.txt over that client, the destination test with
// the configured resolver, the audit's client for the site's own root page, the job's cancel
// token ending requests in flight, and the service configuration's sleep.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/runtime.hpp"
#include "core/service_config.hpp"
#include "crawler/cancel.hpp"
#include "db/db_state.hpp"
#include "links/discovery_crawl.hpp"
#include "links/discovery_jobs.hpp"

namespace palvin::links {

// The network of one job under `services`; `site_user_agent` is the audit's, for the root
// page. Every request ends as soon as `cancel` is set.
Result<DiscoveryNet> discovery_net(const ServiceConfig& services, std::string_view site_user_agent,
                                   const crawler::CancelToken& cancel);

// Runs job `discovery_id` with its network under `services` (a client that cannot be built
// is a Crawl error with its text).
Status run_discovery(db::DbState& db, const ServiceConfig& services, std::int64_t discovery_id,
                     std::int64_t target_id, std::uint32_t max_pages, const crawler::CancelToken& cancel);

// start_backlink_discovery with run_discovery under `services` (which must outlive the job).
Result<std::int64_t> start_discovery_job(db::DbState& db, Runtime& runtime, DiscoveryJobs& jobs,
                                         const ServiceConfig& services, std::int64_t target_id,
                                         std::optional<std::uint32_t> max_pages);

}  // namespace palvin::links
