// The discovery's address rule: which network addresses a discovery may reach (not a
// private, local or otherwise non-public one). The destination test itself is the crawl
// engine's (crawler/destination.hpp).
#pragma once

#include "core/ip_address.hpp"
#include "core/service_config.hpp"
#include "crawler/destination.hpp"

namespace palvin::links {

using crawler::AddressPolicy;
using crawler::host_is_public;
using crawler::host_resolver;
using crawler::HostResolver;

// False for private, loopback, link-local, shared, reserved, documentation, benchmarking,
// multicast and broadcast ranges; IPv4-mapped and NAT64 IPv6 addresses are judged by the
// IPv4 address inside.
bool is_public_address(const IpAddress& ip);

// Public addresses and 127.0.0.0/8 (the dev host's switch for fixture sites on loopback).
bool is_public_or_loopback_address(const IpAddress& ip);

// The policy of a configuration: its discovery_address_allowed, else is_public_address.
AddressPolicy address_policy(const ServiceConfig& services);

}  // namespace palvin::links
