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

// Fails only with InvalidUrl (the input is no usable domain) or Lookup (the client cannot
// be built); failed queries leave their evidence empty.
Result<DomainLookup> lookup_domain(std::string_view input, const DomainLookupOptions& options,
                                   const ServiceConfig& services, RdapBootstrap& bootstrap);

}  // namespace palvin::domain
