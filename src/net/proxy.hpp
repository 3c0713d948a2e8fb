// Which proxy a request takes, decided from proxy variables the way libcurl decides it from
// the environment, what a fenced request judges when it goes through one, and the
// credentials of a proxy URL kept out of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.hpp"
#include "core/proxy_environment.hpp"
#include "net/resolve.hpp"

namespace palvin::net {

// Whether the list `no_proxy` exempts `host` (a URL's host: a name, an IPv4 address, or an
// IPv6 address with or without its brackets) from the proxy, by libcurl's rules:
// - the list "*" (nothing else) exempts every host; an empty list none;
// - entries are separated by commas and blanks;
// - for a name, an entry with a leading and a trailing dot dropped matches the name itself
//   or any name below it ("example.com" and ".example.com" match "www.example.com" but not
//   "notexample.com"), ASCII case-insensitive, a trailing dot of the name ignored;
// - for an address, an entry is an address of the same version, optionally with "/bits":
//   the first bits must agree (no bits, or 0: the whole address; more bits than the address
//   has: no match). A name entry never matches an address, nor an address entry a name.
bool no_proxy_matches(std::string_view host, std::string_view no_proxy);

// The proxy libcurl would take from `env` for a request of `scheme` ("http" or "https") to
// `host`: none when no_proxy exempts the host (no_proxy if set, else NO_PROXY); otherwise the
// first of http_proxy (for http; libcurl never reads HTTP_PROXY), or https_proxy then
// HTTPS_PROXY (for https), then all_proxy, then ALL_PROXY that is set, and none when that one
// is empty.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const ProxyEnvironment& env);

// The addresses a fenced request judges for a destination that it sends through a proxy
// (host as in the URL, brackets allowed): the address itself for an address; 127.0.0.1 and
// ::1 for "localhost" and the names below it (they name the proxy's own machine, whatever a
// resolver says); otherwise what `resolve` gives for the name (lower case), empty when it
// does not resolve here.
std::vector<IpAddress> proxied_destination_addresses(std::string_view host, std::uint16_t port,
                                                     const HostResolver& resolve);

// `text` with the user name and password of `proxy_url`, if it has any, replaced by "***"
// wherever they appear (a transport error may quote the proxy URL).
std::string without_proxy_credentials(std::string text, std::string_view proxy_url);

}  // namespace palvin::net
