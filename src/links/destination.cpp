// The discovery's address rule: which network addresses count as public.
#include "links/destination.hpp"

namespace palvin::links {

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
  // ::ffff:a.b.c.d (IPv4-mapped) and 64:ff9b::a.b.c.d (NAT64) reach an IPv4 address.
  if (all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_v4(b + 12);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b + 4, 8)) {
    return is_public_v4(b + 12);
  }
  if (all_zero(b, 15) && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if (b[0] == 0xff) return false;                                  // multicast
  if ((b[0] & 0xfe) == 0xfc) return false;                         // unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;         // link-local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  return true;
}

bool is_public_or_loopback_address(const IpAddress& ip) {
  if (!ip.v6 && ip.bytes[0] == 127) return true;
  return is_public_address(ip);
}

AddressPolicy address_policy(const ServiceConfig& services) {
  if (services.discovery_address_allowed) return services.discovery_address_allowed;
  return &is_public_address;
}

}  // namespace palvin::links
