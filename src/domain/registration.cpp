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
  // "example.COM" gives "com", and a name without a dot is lower-cased whole. A trailing dot gives
  // "", which no service lists, so no request is made.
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
  // With no list, or no service for the top-level domain, nothing is sent: answered stays false
  // and status stays null.
  if (!list) return out;
  const RdapService* service = find_rdap_service(*list, top_level_domain(domain));
  if (service == nullptr) return out;
  net::RequestOptions request = lookup_request({{"Accept", "application/rdap+json, application/json"}});
  // A server named by a list that came from a public address is asked on public addresses only.
  request.starts_confined = service->public_only;
  const net::HttpResult result = requests.get(rdap_domain_url(service->base_url, domain), request);
  // This is recorded before any status check, so a 500 answer or an oversized body still counts as
  // answered.
  out.answered = is_answer(result);
  const auto* response = std::get_if<net::HttpResponse>(&result);
  if (response == nullptr) return out;
  out.status = response->status;
  // A non-2xx status is kept without a registration; a 2xx body that is not JSON also leaves
  // registration null.
  if (response->status < 200 || response->status > 299) return out;
  if (const auto answer = parse_json_body(response->body)) out.registration = parse_rdap_response(*answer);
  return out;
}

bool tells_of_the_name(const RegistrationStageResult& result) {
  // A parsed 2xx answer or a 404 counts; other statuses and every failure do not.
  return result.registration.has_value() || result.status == 404;
}

}  // namespace palvin::domain
