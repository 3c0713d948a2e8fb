// The loopback rule of the sign-in callback.
#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "core/ip_address.hpp"
#include "url/url.hpp"

namespace palvin::auth {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A to Z is folded; every other byte must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // The name is matched before any address parsing, in any ASCII case.
  if (equals_ignoring_ascii_case(host, "localhost")) return true;
  host = without_brackets(host);
  // INET6_ADDRSTRLEN bounds the text passed to inet_pton.
  if (host.empty() || host.size() > INET6_ADDRSTRLEN) return false;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // Only ::1 counts as IPv6 loopback; IPv4-mapped 127 addresses do not.
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<std::string> redirect_off_this_machine(std::string_view redirect_uri) {
  const auto redirect = url::parse(redirect_uri);
  // Text that does not parse yields nothing here, because the configuration check reports it.
  if (!redirect) return std::nullopt;
  const std::string_view host = redirect->hostname();
  if (is_loopback_host(host)) return std::nullopt;
  constexpr std::string_view kRule = "the callback is received on this machine only: localhost, [::1] or 127.0.0.0/8";
  // An empty host, as in a URL without an authority, gets its own message.
  if (host.empty()) return fmt::format("redirect_uri names no host ({})", kRule);
  return fmt::format("redirect_uri host {} is not on this machine ({})", host, kRule);
}

}  // namespace palvin::auth
