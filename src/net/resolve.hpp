// Host-name resolution: the resolver type that clients and the crawl's destination tests are
// given, and the operating system's resolver behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ip_address.hpp"

namespace palvin::net {

// The addresses of `host` (a name, lower case) for `port`; empty when it does not resolve.
using HostResolver = std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)>;

// Name resolution by the operating system (getaddrinfo); empty when it fails.
std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port);

}  // namespace palvin::net
