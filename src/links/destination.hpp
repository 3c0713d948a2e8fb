// Discovery destination checks: whether a host may be fetched at all (not a private, local
// or otherwise non-public network address), and the host's robots.txt Disallow prefixes
// for the product's crawler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.hpp"
#include "core/service_config.hpp"
#include "net/http_client.hpp"
#include "url/url.hpp"

namespace palvin::links {

// The robots.txt request of discovery: its time limit and the part of the body read.
inline constexpr std::chrono::milliseconds kRobotsTimeout{5'000};
inline constexpr std::size_t kMaxRobotsBytes = 512 * 1024;

using AddressPolicy = std::function<bool(const IpAddress&)>;
using HostResolver = std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)>;

// The public-address rule and its dev-host variant with 127.0.0.0/8 live in core; these
// names stay for the discovery code.
using palvin::is_public_address;
using palvin::is_public_or_loopback_address;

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

// The Disallow values (in file order) of the groups that apply to the product's crawler:
// a group applies when one of its consecutive User-agent lines is "*" or names
// "dudezodavar" (any case).
std::vector<std::string> parse_robots_prefixes(std::string_view text);

// GETs "/robots.txt" of the URL's origin (5 s, at most 512 KiB of body read) and parses it;
// any failure or a status outside 200..299 gives no prefixes.
std::vector<std::string> fetch_robots_prefixes(const net::HttpClient& client, const url::Url& u);

// Whether a non-empty prefix no longer than `path` begins it, byte for byte.
bool path_is_disallowed(const std::vector<std::string>& prefixes, std::string_view path);

}  // namespace palvin::links
