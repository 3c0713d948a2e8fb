// Destination test (address ranges, name resolution) and robots.txt Disallow prefixes of
// the discovery crawl.
#include "links/destination.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <variant>

#include "core/text.hpp"

namespace palvin::links {

AddressPolicy address_policy(const ServiceConfig& services) {
  if (services.discovery_address_allowed) return services.discovery_address_allowed;
  return &is_public_address;
}

HostResolver host_resolver(const ServiceConfig& services) {
  if (services.resolve_host) return services.resolve_host;
  return &resolve_with_system;
}

std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto ip = IpAddress::from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  }
  return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool host_is_public(const url::Url& u, const HostResolver& resolve, const AddressPolicy& allowed) {
  if (!u.has_host()) return false;
  std::string_view host = u.hostname();
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string name = ascii_lowercase(host);
  if (name == "localhost" || ends_with(name, ".localhost") || ends_with(name, ".local")) return false;
  if (const auto ip = IpAddress::parse(name)) return allowed(*ip);
  std::uint16_t port = 443;
  if (const auto p = u.port()) {
    port = *p;
  } else if (u.scheme() == "http") {
    port = 80;
  }
  const std::vector<IpAddress> addresses = resolve(name, port);
  if (addresses.empty()) return false;
  for (const auto& ip : addresses) {
    if (!allowed(ip)) return false;
  }
  return true;
}

namespace {

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> parse_robots_prefixes(std::string_view text) {
  std::vector<std::string> prefixes;
  bool applies = false;
  // The previous line with a key was a User-agent line: a further one joins its group.
  bool in_agent_lines = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_ascii(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ascii_lowercase(trim_ascii(line.substr(0, colon)));
    const std::string_view value = trim_ascii(line.substr(colon + 1));
    if (key == "user-agent") {
      const std::string agent = ascii_lowercase(value);
      const bool names_us = agent == "*" || agent.find("dudezodavar") != std::string::npos;
      applies = in_agent_lines ? (applies || names_us) : names_us;
      in_agent_lines = true;
      continue;
    }
    in_agent_lines = false;
    if (key == "disallow" && applies) prefixes.emplace_back(value);
  }
  return prefixes;
}

std::vector<std::string> fetch_robots_prefixes(const net::HttpClient& client, const url::Url& u) {
  url::Url robots = u;
  robots.set_pathname("/robots.txt");
  robots.set_search("");
  robots.set_hash("");
  net::RequestOptions options;
  options.timeout = kRobotsTimeout;
  options.max_body_bytes = kMaxRobotsBytes;
  options.truncate_at_cap = true;
  auto result = client.get(robots.href(), options);
  const auto* response = std::get_if<net::HttpResponse>(&result);
  if (response == nullptr || response->status < 200 || response->status > 299) return {};
  return parse_robots_prefixes(replace_invalid_utf8(response->body));
}

bool path_is_disallowed(const std::vector<std::string>& prefixes, std::string_view path) {
  for (const auto& p : prefixes) {
    if (!p.empty() && p.size() <= path.size() && path.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace palvin::links
