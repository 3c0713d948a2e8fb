// The destination test of a crawl: host names, address literals and name resolution.
#include "crawler/destination.hpp"

#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/resolve.hpp"

namespace palvin::crawler {

HostResolver host_resolver(const ServiceConfig& services) {
  if (services.resolve_host) return services.resolve_host;
  return &net::resolve_with_system;
}

namespace {

// The port a URL's connection goes to: its own, else the scheme's.
std::uint16_t port_of(const url::Url& u) {
  if (const auto p = u.port()) return *p;
  return u.scheme() == "http" ? 80 : 443;
}

}  // namespace

std::optional<IpAddress> first_address(const url::Url& u, const HostResolver& resolve,
                                       const std::vector<std::string>& connect_to) {
  if (!u.has_host()) return std::nullopt;
  const net::ConnectPoint point = net::connect_point(u.hostname(), port_of(u), connect_to);
  if (const auto ip = IpAddress::parse(point.host)) return ip;
  const std::vector<IpAddress> addresses = resolve(ascii_lowercase(point.host), point.port);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

bool host_is_public(const url::Url& u, const HostResolver& resolve, const AddressPolicy& allowed) {
  if (!u.has_host()) return false;
  std::string_view host = u.hostname();
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string name = ascii_lowercase(host);
  if (is_local_name(name)) return false;
  if (const auto ip = IpAddress::parse(name)) return allowed(*ip);
  const std::vector<IpAddress> addresses = resolve(name, port_of(u));
  if (addresses.empty()) return false;
  for (const auto& ip : addresses) {
    if (!allowed(ip)) return false;
  }
  return true;
}

}  // namespace palvin::crawler
