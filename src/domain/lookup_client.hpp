// The HTTP clients of a domain lookup: the lookup's own client, used for every resolver,
// RDAP and probe request of one lookup, and the plain client of the one bootstrap fetch.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "net/http_client.hpp"

namespace palvin::domain {

// User-Agent "dudezodavar/0.1", at most 5 redirects, lookup_request_timeout per request,
// and the CA file and connect-to overrides of `services`. A failure is a Lookup error with
// the client's text. Every request is fenced with net::public_address_rule(services) and
// follows the proxy variables of `services`.
Result<net::HttpClientHandle> build_lookup_client(const ServiceConfig& services);

// No User-Agent, rdap_bootstrap_timeout, the same transport overrides and fence.
Result<net::HttpClientHandle> build_bootstrap_client(const ServiceConfig& services);

// A request of the lookup: the 2 MiB body cap and the given request headers.
net::RequestOptions lookup_request(std::vector<net::HttpHeader> headers = {});

}  // namespace palvin::domain
