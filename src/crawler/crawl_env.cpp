// The site crawl's environment over the HTTP client, the run's status row and the services.
#include "crawler/crawl_env.hpp"

#include <utility>
#include <variant>

#include "audit/run_status_ops.hpp"
#include "net/fetch.hpp"

namespace palvin::crawler {

DocumentGet http_document_get(net::HttpClientHandle client) {
  return [client = std::move(client)](const url::Url& target, std::chrono::milliseconds timeout,
                                      std::size_t max_bytes) -> std::optional<std::string> {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body_bytes = max_bytes;
    auto result = client->get(target.href(), options);
    auto* response = std::get_if<net::HttpResponse>(&result);
    if (response == nullptr || response->status < 200 || response->status > 299) return std::nullopt;
    return std::move(response->body);
  };
}

CrawlEnv crawl_env(net::HttpClientHandle client, db::DbState& db, std::int64_t run_id,
                   const ServiceConfig& services) {
  CrawlEnv env;
  env.get_document = http_document_get(client);
  env.fetch_page = [client](const url::Url& target) { return net::fetch_page(*client, target); };
  env.set_status = [&db, run_id](std::string_view status) { return audit::set_run_status(db, run_id, status); };
  env.is_cancelled = [&db, run_id] { return audit::is_run_cancelled(db, run_id); };
  env.now = services.now;
  env.sleep = [&services](std::chrono::milliseconds d) { services.sleep_for(d); };
  return env;
}

CrawlOutcome crawl_site(const SiteCrawlConfig& config, net::HttpClientHandle client, db::DbState& db,
                        std::int64_t run_id, const ServiceConfig& services) {
  return crawl_site(config, crawl_env(std::move(client), db, run_id, services));
}

}  // namespace palvin::crawler
