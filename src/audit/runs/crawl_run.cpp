// The site crawl of one audit run over the run's status row.
#include "audit/runs/crawl_run.hpp"

#include <string_view>
#include <utility>

#include "audit/runs/run_status_ops.hpp"

namespace palvin::audit {

crawler::RunHooks run_hooks(db::DbState& db, std::int64_t run_id, crawler::CancelToken cancel) {
  crawler::RunHooks hooks;
  // Captures db by reference, so the DbState must outlive every copy of the hooks; each status
  // goes to this run's row through set_run_status.
  hooks.set_status = [&db, run_id](std::string_view status) { return set_run_status(db, run_id, status); };
  // Takes the run's cancel token, which is a default-constructed token when the caller gives none.
  hooks.cancel = std::move(cancel);
  return hooks;
}

crawler::CrawlEnv run_crawl_env(net::HttpClientHandle client, db::DbState& db, std::int64_t run_id,
                                const ServiceConfig& services, crawler::CancelToken cancel) {
  return crawler::crawl_env(std::move(client), run_hooks(db, run_id, std::move(cancel)), services);
}

crawler::CrawlOutcome crawl_site(const crawler::SiteCrawlConfig& config, net::HttpClientHandle client,
                                 db::DbState& db, std::int64_t run_id, const ServiceConfig& services,
                                 crawler::CancelToken cancel) {
  // Builds the run's environment first, then hands the crawl to crawler::crawl_site.
  return crawler::crawl_site(config, run_crawl_env(std::move(client), db, run_id, services, std::move(cancel)));
}

}  // namespace palvin::audit
