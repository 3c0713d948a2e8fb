// IpAddress text and socket-address conversions over the C library.
#include "core/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace palvin {

// Text longer than the longest IPv6 string is refused before copying; the string copy gives
// inet_pton its terminating NUL, and IPv4 is tried first.
std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  IpAddress ip;
  // For IPv4 only bytes 0 to 3 are written; the rest stay zero from the initializer, so equal
  // addresses compare equal.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// Copies into a struct for the family instead of casting, and drops the port; the caller's buffer
// must be at least as large as that family's struct.
std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

namespace {

bool is_public_v4(const std::uint8_t* b) {
  const unsigned a0 = b[0], a1 = b[1], a2 = b[2];
  if (a0 == 0 || a0 == 10 || a0 == 127) return false;        // this network, private, loopback
  if (a0 == 100 && a1 >= 64 && a1 <= 127) return false;      // shared address space
  if (a0 == 169 && a1 == 254) return false;                  // link-local
  if (a0 == 172 && a1 >= 16 && a1 <= 31) return false;       // private
  if (a0 == 192 && a1 == 0 && (a2 == 0 || a2 == 2)) return false;  // protocol assignments, documentation
  if (a0 == 192 && a1 == 168) return false;                  // private
  if (a0 == 198 && (a1 == 18 || a1 == 19)) return false;     // benchmarking
  if (a0 == 198 && a1 == 51 && a2 == 100) return false;      // documentation
  if (a0 == 203 && a1 == 0 && a2 == 113) return false;       // documentation
  if (a0 >= 224) return false;                               // multicast, reserved, broadcast
  return true;
}

bool all_zero(const std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool is_public_address(const IpAddress& ip) {
  const std::uint8_t* b = ip.bytes.data();
  if (!ip.v6) return is_public_v4(b);
  // ::ffff:a.b.c.d (IPv4-mapped), ::a.b.c.d (IPv4-compatible, :: and ::1 among them) and
  // 64:ff9b::a.b.c.d (NAT64) reach an IPv4 address.
  if (all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_v4(b + 12);
  if (all_zero(b, 12)) return is_public_v4(b + 12);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b + 4, 8)) {
    return is_public_v4(b + 12);
  }
  if (b[0] == 0xff) return false;                                  // multicast
  // This is fc00::/7; the mask 0xfe keeps the top seven bits.
  if ((b[0] & 0xfe) == 0xfc) return false;                         // unique local
  // This is fe80::/10; the top two bits of the second byte must be 10.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;         // link-local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  return true;
}

bool is_public_or_loopback_address(const IpAddress& ip) {
  if (!ip.v6 && ip.bytes[0] == 127) return true;
  if (ip.v6 && all_zero(ip.bytes.data(), 15) && ip.bytes[15] == 1) return true;  // ::1
  return is_public_address(ip);
}

// Gives an empty string if inet_ntop fails.
std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace palvin
