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

std::optional<Registration> run_registration_stage(
    std::string_view domain, const net::HttpClient& client,
    const std::function<const std::vector<RdapService>&()>& services) {
  const std::string tld = top_level_domain(domain);
  const RdapService* service = find_rdap_service(services(), tld);
  if (service == nullptr) return std::nullopt;
  const net::HttpResult result =
      client.get(rdap_domain_url(service->base_url, domain),
                 lookup_request({{"Accept", "application/rdap+json, application/json"}}));
  const auto* response = std::get_if<net::HttpResponse>(&result);
  if (response == nullptr || response->status < 200 || response->status > 299) return std::nullopt;
  const auto answer = parse_json_body(response->body);
  if (!answer) return std::nullopt;
  return parse_rdap_response(*answer);
}

}  // namespace palvin::domain
