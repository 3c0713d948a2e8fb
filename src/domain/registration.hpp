// The registration stage of a lookup: the RDAP server of the domain's top-level domain
// (from the bootstrap list) asked for the domain object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/lookup_record.hpp"
#include "domain/rdap_bootstrap.hpp"
#include "domain/lookup_requests.hpp"

namespace palvin::domain {

// The text after the last ".", ASCII letters lower-cased.
std::string top_level_domain(std::string_view domain);

// base_url without trailing "/", then "/domain/", then the domain lower-cased.
std::string rdap_domain_url(std::string_view base_url, std::string_view domain);

struct RegistrationStageResult {
  std::optional<Registration> registration;
  // An RDAP server answered, whatever the status or body (a 404 for an unregistered name).
  bool answered = false;
  // The status of that answer; nothing when there was none or its body was over the cap.
  std::optional<std::uint16_t> status;
};

// Whether the registry's answer tells anything of the name: a registration, or 404 (no such
// name). A refusal (403, 429), a server error or a body without a record tells nothing.
bool tells_of_the_name(const RegistrationStageResult& result);

// Asks the service listed for the domain's top-level domain (confined to public addresses
// when the service is public_only). No registration when no list is to be had or no service
// is listed (no request is made), the request fails or is skipped because the lookup's time
// is up, the status is outside 200 to 299 or the body is no JSON. `services` is called only
// once the list is needed; null means no list.
RegistrationStageResult run_registration_stage(std::string_view domain, const LookupRequests& requests,
                                               const std::function<RdapServiceList()>& services);

}  // namespace palvin::domain
