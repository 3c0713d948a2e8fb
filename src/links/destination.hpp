// The discovery's address rule: which network addresses a discovery may reach (not a
// private, local or otherwise non-public one). The destination test itself is the crawl
// engine's (crawler/destination.hpp).
#pragma once

#include "core/ip_address.hpp"
#include "crawler/destination.hpp"

namespace palvin::links {

using crawler::AddressPolicy;
using crawler::host_is_public;
using crawler::host_resolver;

// The public-address rule and its dev-host variant with loopback live in core; these
// names stay for the discovery code.
using palvin::is_public_address;
using palvin::is_public_or_loopback_address;

}  // namespace palvin::links
