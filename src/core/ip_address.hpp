// IpAddress: a version-4 or version-6 network address as plain bytes, read from text or
// from a socket address, for rules that judge where a connection goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace palvin {

struct IpAddress {
  bool v6 = false;
  // Version 4 uses the first four bytes, network order.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
  }

  // Dotted decimal ("10.1.2.3") or the standard IPv6 text ("fe80::1"), without brackets
  // or zone; nothing for any other text.
  static std::optional<IpAddress> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; nothing for other families.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);

  std::string to_string() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// False for private, loopback, link-local, shared, reserved, documentation, benchmarking,
// multicast and broadcast ranges. IPv6 forms that carry an IPv4 address (IPv4-mapped
// ::ffff:a.b.c.d, IPv4-compatible ::a.b.c.d, NAT64 64:ff9b::a.b.c.d) are judged by the
// IPv4 address inside, so :: and ::1 are not public either.
bool is_public_address(const IpAddress& ip);

// Public addresses and the loopback addresses of both families, IPv4 127.0.0.0/8 and IPv6 ::1
// (the dev host's switch for fixture sites on loopback); IPv6 forms of 127.x stay non-public.
bool is_public_or_loopback_address(const IpAddress& ip);

// A URL's host without the brackets of an IPv6 address ("[::1]" is "::1"); any other text as
// it is.
constexpr std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace palvin
