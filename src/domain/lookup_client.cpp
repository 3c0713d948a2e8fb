// Settings of the domain lookup's HTTP clients.
#include "domain/lookup_client.hpp"

#include "domain/limits.hpp"

namespace palvin::domain {
namespace {

// Settings shared by both builders; each then sets its own timeout, and only the lookup client
// adds a User-Agent.
net::HttpClientOptions base_options(const ServiceConfig& services) {
  net::HttpClientOptions options;
  options.max_redirects = kMaxRedirects;
  options.extra_ca_file = services.extra_ca_file;
  options.connect_to = services.connect_to;
  options.now = services.now;
  options.proxy_environment = services.proxy_environment;
  options.resolve = services.resolve_host;
  // A lookup that starts on a public address never reaches a non-public one.
  options.public_fence = net::public_address_rule(services);
  return options;
}

}  // namespace

Result<net::HttpClientHandle> build_lookup_client(const ServiceConfig& services) {
  net::HttpClientOptions options = base_options(services);
  options.user_agent = std::string(kUserAgent);
  options.timeout = services.lookup_request_timeout;
  auto client = net::build_http_client(std::move(options));
  // The builder's failure is rewrapped as a Lookup error carrying its text, while
  // build_bootstrap_client hands back the builder's result unchanged.
  if (!client.ok()) return AppError::lookup(client.error().text());
  return client;
}

Result<net::HttpClientHandle> build_bootstrap_client(const ServiceConfig& services) {
  net::HttpClientOptions options = base_options(services);
  options.timeout = services.rdap_bootstrap_timeout;
  return net::build_http_client(std::move(options));
}

net::RequestOptions lookup_request(std::vector<net::HttpHeader> headers) {
  net::RequestOptions request;
  // The body cap is set per request rather than on the client, so every request of the lookup must
  // be built through this function to carry it.
  request.max_body_bytes = kMaxBodyBytes;
  request.headers = std::move(headers);
  return request;
}

}  // namespace palvin::domain
