// RDAP request of the registration stage.
#include "domain/registration.hpp"

#include <variant>

#include "core/text.hpp"
#include "domain/json_body.hpp"
#include "domain/lookup_client.hpp"
#include "domain/rdap_response.hpp"

namespace palvin::domain {

std::string top_level_domain(std::string_view domain) {
  const auto dot = domain.rfind('.');
  return ascii_lowercase(dot == std::string_view::npos ? domain : domain.substr(dot + 1));
}

std::string rdap_domain_url(std::string_view base_url, std::string_view domain) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/domain/" + ascii_lowercase(domain);
}

RegistrationStageResult run_registration_stage(std::string_view domain, const LookupRequests& requests,
                                               const std::function<RdapServiceList()>& services) {
  RegistrationStageResult out;
  const RdapServiceList list = services();
  if (!list) return out;
  const RdapService* service = find_rdap_service(*list, top_level_domain(domain));
  if (service == nullptr) return out;
  const net::HttpResult result =
      requests.get(rdap_domain_url(service->base_url, domain),
                   lookup_request({{"Accept", "application/rdap+json, application/json"}}));
  if (const auto* failure = std::get_if<net::HttpFailure>(&result)) {
    // A body over the cap still came from a server that answered.
    out.answered = failure->kind == net::HttpFailureKind::DeclaredTooLarge ||
                   failure->kind == net::HttpFailureKind::DecodedTooLarge;
    return out;
  }
  const auto& response = std::get<net::HttpResponse>(result);
  out.answered = true;
  if (response.status < 200 || response.status > 299) return out;
  if (const auto answer = parse_json_body(response.body)) out.registration = parse_rdap_response(*answer);
  return out;
}

}  // namespace palvin::domain
