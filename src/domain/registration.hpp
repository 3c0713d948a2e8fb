// The registration stage of a lookup: the RDAP server of the domain's top-level domain
// (from the bootstrap list) asked for the domain object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/lookup_record.hpp"
#include "domain/rdap_bootstrap.hpp"
#include "net/http_client.hpp"

namespace palvin::domain {

// The text after the last ".", ASCII letters lower-cased.
std::string top_level_domain(std::string_view domain);

// base_url without trailing "/", then "/domain/", then the domain lower-cased.
std::string rdap_domain_url(std::string_view base_url, std::string_view domain);

// Asks the service listed for the domain's top-level domain. Nothing when no service is
// listed (no request is made), the request fails, the status is outside 200 to 299 or the
// body is no JSON. `services` is called only once the list is needed.
std::optional<Registration> run_registration_stage(
    std::string_view domain, const net::HttpClient& client,
    const std::function<const std::vector<RdapService>&()>& services);

}  // namespace palvin::domain
