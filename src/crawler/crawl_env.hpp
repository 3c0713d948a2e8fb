// The site crawl wired to the real world: the crawl's HTTP client, the clock and sleep of the
// service configuration, and the run's progress and cancel token as the caller provides them.
#pragma once

#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "crawler/cancel.hpp"
#include "crawler/document_get.hpp"
#include "crawler/site.hpp"
#include "net/http_client.hpp"

namespace palvin::crawler {

// Where the crawl reports progress (the run's status row) and how it learns of a cancel.
struct RunHooks {
  std::function<Status(std::string_view status)> set_status;
  CancelToken cancel;
};

// Bounded GETs of robots.txt and sitemaps on the crawl's client: the body of a 2xx answer.
// With `truncate`, a longer body is cut at the cap instead of refused.
DocumentGet http_document_get(net::HttpClientHandle client, bool truncate = false);

// The crawl's environment: pages through `fetch_page` on `client`, progress and
// cancellation through `run`.
CrawlEnv crawl_env(net::HttpClientHandle client, RunHooks run, const ServiceConfig& services);

}  // namespace palvin::crawler
