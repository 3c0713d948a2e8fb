// One domain lookup from the user's text to the finished record: normalise, build the
// lookup's client, the DNS, registration and probe stages one after another, then the
// claim, signal lines and warnings.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "domain/lookup_record.hpp"
#include "domain/rdap_bootstrap.hpp"

namespace palvin::domain {

// What a lookup that heard from no resolver, registry or web server fails with.
inline constexpr std::string_view kNothingReached =
    "No DNS resolver, registry or web server could be reached. Check the network connection and try again.";

// Fails with InvalidUrl (the input is no usable domain), or Lookup when the client cannot be
// built or nothing answered at all (kNothingReached). Otherwise failed queries leave their
// evidence empty. The lookup ends within services.lookup_budget: requests not made by then
// are skipped as failed.
Result<DomainLookup> lookup_domain(std::string_view input, const DomainLookupOptions& options,
                                   const ServiceConfig& services, RdapBootstrap& bootstrap);

}  // namespace palvin::domain
