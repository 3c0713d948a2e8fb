// The discovery crawl's environment over libcurl, the resolver and the services.
#include "links/discovery_env.hpp"

#include "links/destination.hpp"
#include "net/http_client.hpp"

namespace palvin::links {

Result<DiscoveryNet> connect_discovery_net(const ServiceConfig& services) {
  const AddressPolicy policy = address_policy(services);
  net::HttpClientOptions options;
  options.user_agent = std::string(kDiscoveryUserAgent);
  options.timeout = services.http_request_timeout;
  options.extra_ca_file = services.extra_ca_file;
  options.connect_to = services.connect_to;
  options.now = services.now;
  options.connect_filter = policy;
  PALVIN_TRY(net::HttpClientHandle client, net::build_http_client(std::move(options)));
  DiscoveryNet net;
  net.fetch_page = [client](const url::Url& u) { return net::fetch_page(*client, u); };
  net.robots_prefixes = [client](const url::Url& u) { return fetch_robots_prefixes(*client, u); };
  net.host_allowed = [resolve = host_resolver(services), policy](const url::Url& u) {
    return host_is_public(u, resolve, policy);
  };
  return net;
}

DiscoveryEnv discovery_env(const ServiceConfig& services) {
  DiscoveryEnv env;
  env.connect = [&services] { return connect_discovery_net(services); };
  env.sleep = [&services](std::chrono::milliseconds d) { services.sleep_for(d); };
  return env;
}

DiscoveryBody discovery_body(db::DbState& db, const ServiceConfig& services) {
  return [&db, &services](std::int64_t discovery_id, std::int64_t target_id, std::uint32_t max_pages) {
    return discover_backlinks(db, discovery_env(services), discovery_id, target_id, max_pages);
  };
}

}  // namespace palvin::links
