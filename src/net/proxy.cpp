// libcurl's proxy choice from the environment, redone over given variables.
#include "net/proxy.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::net {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The leading decimal digits of `text` as a number (0 when there are none), as atoi reads a
// prefix length; large values saturate.
unsigned leading_number(std::string_view text) {
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return v;
}

bool address_entry_matches(const IpAddress& host, std::string_view entry) {
  const auto slash = entry.find('/');
  unsigned bits = slash == std::string_view::npos ? 0 : leading_number(entry.substr(slash + 1));
  const auto network = IpAddress::parse(entry.substr(0, slash));
  if (!network || network->v6 != host.v6) return false;
  const unsigned width = host.v6 ? 128 : 32;
  if (bits == 0) bits = width;
  if (bits > width) return false;
  const unsigned whole = bits / 8;
  if (!std::equal(host.bytes.begin(), host.bytes.begin() + whole, network->bytes.begin())) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - rest));
  return (host.bytes[whole] & mask) == (network->bytes[whole] & mask);
}

bool name_entry_matches(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == name.size()) return ascii_iequals(entry, name);
  if (entry.size() > name.size()) return false;
  return name[name.size() - entry.size() - 1] == '.' && ascii_iequals(entry, name.substr(name.size() - entry.size()));
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

bool no_proxy_matches(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  const bool bracketed = host.front() == '[';
  const std::optional<IpAddress> address = IpAddress::parse(without_brackets(host));
  if (bracketed && !address) return false;
  std::string_view name = host;
  if (!address && name.back() == '.') name.remove_suffix(1);
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && (is_blank(no_proxy[at]) || no_proxy[at] == ',')) ++at;
    std::size_t end = at;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    const std::string_view entry = no_proxy.substr(at, end - at);
    at = end;
    if (entry.empty()) continue;
    if (address ? address_entry_matches(*address, entry) : name_entry_matches(name, entry)) return true;
  }
  return false;
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const ProxyEnvironment& env) {
  std::optional<std::string_view> no_proxy = env.get("no_proxy");
  if (!no_proxy) no_proxy = env.get("NO_PROXY");
  if (no_proxy && no_proxy_matches(host, *no_proxy)) return std::nullopt;
  const std::string name = ascii_lowercase(scheme) + "_proxy";
  std::optional<std::string_view> value = env.get(name);
  // Upper-case HTTP_PROXY is never read: a CGI program's environment carries the request's
  // "Proxy:" header under that name.
  if (!value && name != "http_proxy") {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    value = env.get(upper);
  }
  if (!value) value = env.get("all_proxy");
  if (!value) value = env.get("ALL_PROXY");
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

std::vector<IpAddress> proxied_destination_addresses(std::string_view host, std::uint16_t port,
                                                     const HostResolver& resolve) {
  const std::string_view bare = without_brackets(host);
  if (const auto ip = IpAddress::parse(bare)) return {*ip};
  const std::string name = ascii_lowercase(bare);
  std::string_view label = name;
  if (label.ends_with('.')) label.remove_suffix(1);
  if (label == "localhost" || label.ends_with(".localhost")) {
    return {IpAddress::v4_of(127, 0, 0, 1), *IpAddress::parse("::1")};
  }
  return resolve ? resolve(name, port) : resolve_with_system(name, port);
}

std::string without_proxy_credentials(std::string text, std::string_view proxy_url) {
  std::string_view authority = proxy_url;
  if (const auto scheme_end = authority.find("://"); scheme_end != std::string_view::npos) {
    authority.remove_prefix(scheme_end + 3);
  }
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return text;
  const std::string_view userinfo = authority.substr(0, at);
  replace_all(text, userinfo, "***");
  if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) {
    const std::string_view password = userinfo.substr(colon + 1);
    replace_all(text, password, "***");
    replace_all(text, url::percent_decode(password), "***");
  }
  return text;
}

}  // namespace palvin::net
