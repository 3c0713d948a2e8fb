// The site crawl wired to the real world: the crawl's HTTP client, the clock and sleep of the
// service configuration, and the run's progress and cancel token as the caller provides them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "crawler/cancel.hpp"
#include "crawler/destination.hpp"
#include "crawler/document_get.hpp"
#include "crawler/site.hpp"
#include "net/http_client.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

// Where the crawl reports progress (the run's status row) and how it learns of a cancel.
struct RunHooks {
  std::function<Status(std::string_view status)> set_status;
  CancelToken cancel;
};

// Why the fence of a run was not decided: the start's name gave no answer within the request
// time limit (`text` says so, naming the name), or the run was cancelled meanwhile.
struct FenceUndecided {
  std::string text;
  bool cancelled = false;
};

// The fence of a run, and the answer of the lookup that decided it.
struct RunFence {
  // Empty: the run is not fenced.
  AddressPolicy policy;
  // The start's name and what it gave, for the run's client to keep as its own first answer.
  std::optional<net::HttpClientOptions::KnownAnswer> start_answer;
};

// The fence of a run that starts at `start`, decided once for the whole run: the first
// address of the start URL's host (first_address, with the connect-to overrides and the
// resolver of `services`, bounded by its request time limit and by `cancel`) judged by
// net::public_address_rule(services). When it is public, or the name gives no address, the
// policy is that rule, which every connection of the run must then pass; when it is not
// public (an intranet site, a site on this machine), the run is not fenced and the policy is
// empty.
std::variant<RunFence, FenceUndecided> run_fence(const url::Url& start, const ServiceConfig& services,
                                                 const CancelToken& cancel = {});

// The HTTP client of every fetch of one run (pages and their redirects, robots.txt,
// sitemaps): the page client of `services` with `user_agent`, its requests ended when
// `cancel` is set, and every connection checked against the fence's policy (see run_fence)
// at connect time, whatever a name resolves to by then; the start's name is not looked up
// again while the fence's answer is kept. A refused connection fails its fetch with
// destination_refused set.
Result<net::HttpClientHandle> run_http_client(std::string_view user_agent, RunFence fence,
                                              const ServiceConfig& services, const CancelToken& cancel);

// Bounded GETs of robots.txt and sitemaps on the crawl's client: the body of a 2xx answer.
// With `truncate`, a longer body is cut at the cap instead of refused.
DocumentGet http_document_get(net::HttpClientHandle client, bool truncate = false);

// The crawl's environment: pages through `fetch_page` on `client`, progress and
// cancellation through `run`.
CrawlEnv crawl_env(net::HttpClientHandle client, RunHooks run, const ServiceConfig& services);

}  // namespace palvin::crawler
