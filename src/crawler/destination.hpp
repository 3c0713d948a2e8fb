// The destination test of a crawl: whether a URL's host may be fetched at all, under an
// address rule that the crawl chooses, with the configured name resolution.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"
#include "core/service_config.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

using AddressPolicy = std::function<bool(const IpAddress&)>;

// The resolver of a configuration: its resolve_host, else the operating system's.
HostResolver host_resolver(const ServiceConfig& services);

// The record of a fetch whose destination the crawl's address rule refused.
inline constexpr std::string_view kPrivateDestinationText =
    "Private or local network destinations are not crawled.";

// The first address a connection for `u` goes to: its host, or the connect host of the
// first `connect_to` entry that matches it (as the HTTP client applies them), taken as it
// is when it is an address and resolved with `resolve` otherwise. Nothing when the name
// gives no address.
std::optional<IpAddress> first_address(const url::Url& u, const HostResolver& resolve,
                                       const std::vector<std::string>& connect_to);

// Whether the URL's host may be fetched: local names (is_local_name) are refused without a
// lookup; an address literal is judged by `allowed`; a name is resolved and every address
// it gives must be allowed (no address, or a failed lookup, refuses).
bool host_is_public(const url::Url& u, const HostResolver& resolve, const AddressPolicy& allowed);

}  // namespace palvin::crawler
