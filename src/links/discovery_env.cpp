// The discovery crawl's network over libcurl, the resolver and the services.
#include "links/discovery_env.hpp"

#include <chrono>

#include "core/host_resolver.hpp"
#include "core/text.hpp"
#include "crawler/crawl_env.hpp"
#include "crawler/destination.hpp"
#include "crawler/host_gate.hpp"
#include "links/destination.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "settings/settings.hpp"

namespace palvin::links {

namespace {

// The discovery's destination test: a host whose every address is allowed ("localhost" and
// the names below it stand for 127.0.0.1 and ::1), or a name that a proxy applies to and that
// gives no address here (the proxy's to reach; the client still judges every hop it sends
// there), unless it is a local name. A name whose lookup gave no answer within the request
// time limit `limit` is neither allowed nor refused: it is unanswered, with the text the HTTP
// client gives such a lookup (no text when the job's cancel ended it), and kept for the host
// only when its time ran out (crawler::unanswered_destination).
crawler::DestinationAnswer destination_answer(const url::Url& u, const crawler::BoundedResolver& lookup,
                                              const crawler::AddressPolicy& policy, const ProxyEnvironment& proxies,
                                              std::chrono::milliseconds limit) {
  using Kind = crawler::DestinationAnswer::Kind;
  const crawler::HostJudgement judged = crawler::judge_host(u, lookup, policy);
  switch (judged.verdict) {
    case crawler::HostVerdict::Public:
      return {Kind::Allowed, {}};
    case crawler::HostVerdict::NoAddress:
      if (net::proxy_for(u.scheme(), ascii_lowercase(u.hostname()), proxies)) return {Kind::Allowed, {}};
      break;
    case crawler::HostVerdict::Refused:
      break;
    case crawler::HostVerdict::NotLookedUp:
      return crawler::unanswered_destination(judged, limit);
  }
  return {Kind::Refused, {}};
}

}  // namespace

Result<DiscoveryNet> discovery_net(const ServiceConfig& services, std::string_view site_user_agent,
                                   const crawler::CancelToken& cancel) {
  const crawler::AddressPolicy policy = net::public_address_rule(services);
  const auto abort = [cancel] { return cancel.cancelled(); };
  net::HttpClientOptions options = net::page_client_options(kDiscoveryUserAgent, services);
  options.connect_filter = policy;
  options.abort = abort;
  PALVIN_TRY(net::HttpClientHandle client, net::build_http_client(std::move(options)));
  PALVIN_TRY(net::HttpClientHandle site_client, net::build_http_client(site_user_agent, services, abort));
  DiscoveryNet net;
  net.fetch_page = [client](const url::Url& u) { return net::fetch_page(*client, u); };
  net.fetch_root = [site_client](const url::Url& u) { return net::fetch_page(*site_client, u); };
  net.parse_cpu_limit = services.parse_cpu_limit;
  net.get_document = crawler::http_document_get(client, /*truncate=*/true);
  net.destination = [lookup = crawler::bounded_resolver(services, abort), policy,
                     proxies = services.proxy_environment, limit = services.http_request_timeout](const url::Url& u) {
    return destination_answer(u, lookup, policy, proxies, limit);
  };
  return net;
}

Status run_discovery(db::DbState& db, const ServiceConfig& services, std::int64_t discovery_id,
                     std::int64_t target_id, std::uint32_t max_pages, const crawler::CancelToken& cancel) {
  PALVIN_TRY(Settings settings, load_settings(db));
  auto net = discovery_net(services, settings.crawl.user_agent, cancel);
  if (!net.ok()) return AppError::crawl(net.error().text());
  DiscoveryConfig config;
  config.discovery_id = discovery_id;
  config.target_id = target_id;
  config.max_pages = max_pages;
  config.net = std::move(*net);
  config.cancel = cancel;
  config.sleep = [&services](std::chrono::milliseconds d) { services.sleep_for(d); };
  return discover_backlinks(db, config);
}

Result<std::int64_t> start_discovery_job(db::DbState& db, Runtime& runtime, DiscoveryJobs& jobs,
                                         const ServiceConfig& services, std::int64_t target_id,
                                         std::optional<std::uint32_t> max_pages) {
  return start_backlink_discovery(
      db, runtime, jobs, target_id, max_pages,
      [&db, &services](std::int64_t id, std::int64_t target, std::uint32_t pages, const crawler::CancelToken& cancel) {
        return run_discovery(db, services, id, target, pages, cancel);
      });
}

}  // namespace palvin::links
