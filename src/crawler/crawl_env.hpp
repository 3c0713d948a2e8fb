// The site crawl wired to the real world: the crawl's HTTP client, the run's status row in
// the database, and the clock and sleep of the service configuration.
#pragma once

#include <cstdint>

#include "core/service_config.hpp"
#include "crawler/document_get.hpp"
#include "crawler/site.hpp"
#include "db/db_state.hpp"
#include "net/http_client.hpp"

namespace palvin::crawler {

// Bounded GETs of robots.txt and sitemaps on the crawl's client: the body of a 2xx answer.
DocumentGet http_document_get(net::HttpClientHandle client);

// The crawl's environment for run `run_id`: pages through `fetch_page` on `client`,
// progress through `set_run_status`, cancellation through `is_run_cancelled`.
CrawlEnv crawl_env(net::HttpClientHandle client, db::DbState& db, std::int64_t run_id,
                   const ServiceConfig& services);

// Crawls the site of a run (see crawl_site above).
CrawlOutcome crawl_site(const SiteCrawlConfig& config, net::HttpClientHandle client, db::DbState& db,
                        std::int64_t run_id, const ServiceConfig& services);

}  // namespace palvin::crawler
