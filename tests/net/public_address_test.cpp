// The public-address rule the fence and discovery share, with IPv6 forms that carry an
// IPv4 address judged by that address.
#include <gtest/gtest.h>

#include "core/ip_address.hpp"

namespace palvin {
namespace {

struct AddressCase {
  const char* address;
  bool is_public;
  bool public_or_loopback;
};

TEST(PublicAddress, Table) {
  const AddressCase cases[] = {
      {"93.184.216.34", true, true},
      {"127.0.0.3", false, true},
      {"169.254.169.254", false, false},
      {"10.1.2.3", false, false},
      {"::ffff:127.0.0.3", false, false},
      {"::ffff:93.184.216.34", true, true},
      // IPv4-compatible forms (::/96): the embedded IPv4 address decides.
      {"::7f00:2", false, false},
      {"::127.0.0.1", false, false},
      {"::a9fe:a9fe", false, false},
      {"::c0a8:1", false, false},
      {"::5db8:d822", true, true},
      {"::", false, false},
      {"::1", false, true},
      {"64:ff9b::7f00:1", false, false},
      {"2606:4700::1111", true, true},
      {"fe80::1", false, false},
      {"fd00::1", false, false},
  };
  for (const auto& c : cases) {
    const auto ip = IpAddress::parse(c.address);
    ASSERT_TRUE(ip) << c.address;
    EXPECT_EQ(is_public_address(*ip), c.is_public) << c.address;
    EXPECT_EQ(is_public_or_loopback_address(*ip), c.public_or_loopback) << c.address;
  }
}

}  // namespace
}  // namespace palvin
