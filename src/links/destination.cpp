// The discovery's address rule: which network addresses count as public.
#include "links/destination.hpp"

namespace palvin::links {

AddressPolicy address_policy(const ServiceConfig& services) {
  if (services.discovery_address_allowed) return services.discovery_address_allowed;
  return &is_public_address;
}

}  // namespace palvin::links
