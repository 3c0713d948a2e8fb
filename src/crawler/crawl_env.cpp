// The site crawl's environment over the HTTP client, the run's hooks and the services.
#include "crawler/crawl_env.hpp"

#include <utility>
#include <variant>

#include "net/fetch.hpp"

namespace palvin::crawler {

// Only an Answered lookup goes on to a fence; every other end returns FenceUndecided, so the
// caller never gets a half-decided fence.
std::variant<RunFence, FenceUndecided> run_fence(const url::Url& start, const ServiceConfig& services,
                                                 const CancelToken& cancel) {
  // The rule is built before the lookup because it serves twice: it judges the first address, and
  // it is then moved into the fence as its policy.
  AddressPolicy rule = net::public_address_rule(services);
  // The lambda copies the token, and every copy shares one flag, so a cancel set later still ends
  // this lookup.
  const FirstAddress first =
      first_address(start, bounded_resolver(services, [cancel] { return cancel.cancelled(); }), services.connect_to);
  switch (first.end) {
    case net::BoundedLookup::End::Answered:
      break;
    case net::BoundedLookup::End::Cancelled:
      // A cancelled lookup carries no text, since it was stopped from outside; the flag lets the
      // caller tell it apart from a timeout.
      return FenceUndecided{{}, true};
    case net::BoundedLookup::End::TimedOut:
    case net::BoundedLookup::End::Busy:
    case net::BoundedLookup::End::Unstarted:
      // TimedOut, Busy and Unstarted all carry text naming the looked-up name, with the request
      // limit and the count of waiting lookups.
      return FenceUndecided{net::unanswered_lookup_text(first.end, first.name, services.http_request_timeout,
                                                        first.waiting),
                            false};
  }
  RunFence fence;
  // `addresses` is empty when the connect host was an address literal or the name gave nothing, so
  // no answer is handed to the client then.
  if (!first.addresses.empty()) fence.start_answer = net::HttpClientOptions::KnownAnswer{first.name, first.port, first.addresses};
  // With no first address (no host, or a name with no address), the run stays fenced; only a first
  // address that the rule rejects leaves the policy empty.
  if (!first.address || rule(*first.address)) fence.policy = std::move(rule);
  return fence;
}

Result<net::HttpClientHandle> run_http_client(std::string_view user_agent, RunFence fence,
                                              const ServiceConfig& services, const CancelToken& cancel) {
  net::HttpClientOptions options = net::page_client_options(user_agent, services);
  options.abort = [cancel] { return cancel.cancelled(); };
  // Moved in as it is: empty for an unfenced run.
  options.connect_filter = std::move(fence.policy);
  if (fence.start_answer) options.known_answers.push_back(std::move(*fence.start_answer));
  return net::build_http_client(std::move(options));
}

// The returned closure keeps its own handle and the truncate choice, so it can be called long
// after this function returns.
DocumentGet http_document_get(net::HttpClientHandle client, bool truncate) {
  return [client = std::move(client), truncate](const url::Url& target, std::chrono::milliseconds timeout,
                                                std::size_t max_bytes) -> std::optional<std::string> {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body_bytes = max_bytes;
    options.truncate_at_cap = truncate;
    auto result = client->get(target.href(), options);
    auto* response = std::get_if<net::HttpResponse>(&result);
    // Any error variant fails, and so does a status outside 200..299: a 304 or 404 gives nothing,
    // while a 204 gives an empty body.
    if (response == nullptr || response->status < 200 || response->status > 299) return std::nullopt;
    return std::move(response->body);
  };
}

CrawlEnv crawl_env(net::HttpClientHandle client, RunHooks run, const ServiceConfig& services) {
  CrawlEnv env;
  // Without truncation, an oversized robots.txt or sitemap is refused rather than cut.
  env.get_document = http_document_get(client);
  env.fetch_page = [client](const url::Url& target) { return net::fetch_page(*client, target); };
  env.set_status = std::move(run.set_status);
  env.cancel = std::move(run.cancel);
  env.now = services.now;
  // `services` is captured by reference, so the configuration must outlive the returned
  // environment.
  env.sleep = [&services](std::chrono::milliseconds d) { services.sleep_for(d); };
  env.before_parse = services.before_page_parse;
  env.parse_cpu_limit = services.parse_cpu_limit;
  return env;
}

}  // namespace palvin::crawler
