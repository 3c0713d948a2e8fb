// The site crawl of one audit run: progress through the run's status row, cancellation
// through the run's cancel token.
#pragma once

#include <cstdint>

#include "core/service_config.hpp"
#include "crawler/crawl_env.hpp"
#include "crawler/site.hpp"
#include "db/db_state.hpp"
#include "net/http_client.hpp"

namespace palvin::audit {

// The crawl's hooks bound to run `run_id`: set_run_status and the run's cancel token.
crawler::RunHooks run_hooks(db::DbState& db, std::int64_t run_id, crawler::CancelToken cancel = {});

// The crawl's environment for run `run_id` (see crawler::crawl_env).
crawler::CrawlEnv run_crawl_env(net::HttpClientHandle client, db::DbState& db, std::int64_t run_id,
                                const ServiceConfig& services, crawler::CancelToken cancel = {});

// Crawls the site of a run (see crawler::crawl_site).
crawler::CrawlOutcome crawl_site(const crawler::SiteCrawlConfig& config, net::HttpClientHandle client,
                                 db::DbState& db, std::int64_t run_id, const ServiceConfig& services,
                                 crawler::CancelToken cancel = {});

}  // namespace palvin::audit
