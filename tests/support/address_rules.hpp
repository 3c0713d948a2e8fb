// Address rules of tests whose fixture sites and fakes listen on 127.0.0.0/8.
#pragma once

#include "core/ip_address.hpp"

namespace palvin::testing {

// The public addresses, and 127.0.0.0/8 besides (::1 stays non-public).
inline bool public_or_ipv4_loopback(const IpAddress& ip) {
  return is_public_address(ip) || (!ip.v6 && ip.bytes[0] == 127);
}

}  // namespace palvin::testing
