// The discovery crawl wired to the real world: the job's HTTP client with the destination
// policy checked at every connect, robots.txt over that client, the destination test with
// the configured resolver, and the service configuration's sleep.
#pragma once

#include "core/service_config.hpp"
#include "db/db_state.hpp"
#include "links/discovery_crawl.hpp"
#include "links/discovery_jobs.hpp"

namespace palvin::links {

// The network access of one job under `services`.
Result<DiscoveryNet> connect_discovery_net(const ServiceConfig& services);

// The environment of a job under `services` (which must outlive the job).
DiscoveryEnv discovery_env(const ServiceConfig& services);

// The job body that start_backlink_discovery spawns: discover_backlinks on `db` with
// discovery_env(services).
DiscoveryBody discovery_body(db::DbState& db, const ServiceConfig& services);

}  // namespace palvin::links
