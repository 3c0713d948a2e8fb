// Discovery destination checks: whether a host may be fetched at all (not a private, local
// or otherwise non-public network address).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.hpp"
#include "core/service_config.hpp"
#include "url/url.hpp"

namespace palvin::links {

using AddressPolicy = std::function<bool(const IpAddress&)>;
using HostResolver = std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)>;

// False for private, loopback, link-local, shared, reserved, documentation, benchmarking,
// multicast and broadcast ranges; IPv4-mapped and NAT64 IPv6 addresses are judged by the
// IPv4 address inside.
bool is_public_address(const IpAddress& ip);

// Public addresses and 127.0.0.0/8 (the dev host's switch for fixture sites on loopback).
bool is_public_or_loopback_address(const IpAddress& ip);

// The policy of a configuration: its discovery_address_allowed, else is_public_address.
AddressPolicy address_policy(const ServiceConfig& services);
// The resolver of a configuration: its resolve_host, else the operating system's.
HostResolver host_resolver(const ServiceConfig& services);
// Name resolution by the operating system (getaddrinfo); empty when it fails.
std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port);

// Whether the URL's host may be fetched: localhost names and *.local are refused without a
// lookup; an address literal is judged by `allowed`; a name is resolved and every address
// it gives must be allowed (no address, or a failed lookup, refuses).
bool host_is_public(const url::Url& u, const HostResolver& resolve, const AddressPolicy& allowed);

}  // namespace palvin::links
