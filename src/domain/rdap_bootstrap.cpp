// Loading and reading the RDAP bootstrap registry.
#include "domain/rdap_bootstrap.hpp"

#include <algorithm>
#include <variant>

#include "core/text.hpp"
#include "domain/json_body.hpp"
#include "domain/lookup_client.hpp"

namespace palvin::domain {

std::vector<RdapService> parse_rdap_bootstrap(const json::Json& registry) {
  std::vector<RdapService> out;
  if (!registry.is_object()) return out;
  const auto services = registry.find("services");
  if (services == registry.end() || !services->is_array()) return out;
  for (const auto& entry : *services) {
    if (!entry.is_array() || entry.size() < 2) continue;
    const json::Json& urls = entry[1];
    if (!urls.is_array() || urls.empty() || !urls[0].is_string()) continue;
    RdapService service;
    service.base_url = urls[0].get<std::string>();
    if (entry[0].is_array()) {
      for (const auto& tld : entry[0]) {
        if (tld.is_string()) service.tlds.push_back(ascii_lowercase(tld.get_ref<const std::string&>()));
      }
    }
    out.push_back(std::move(service));
  }
  return out;
}

std::vector<RdapService> load_rdap_bootstrap(const ServiceConfig& services) {
  auto client = build_bootstrap_client(services);
  if (!client.ok()) return {};
  const net::HttpResult result = (*client)->get(services.rdap_bootstrap_url, lookup_request());
  const auto* response = std::get_if<net::HttpResponse>(&result);
  if (response == nullptr) return {};
  const auto registry = parse_json_body(response->body);
  if (!registry) return {};
  return parse_rdap_bootstrap(*registry);
}

const std::vector<RdapService>& RdapBootstrap::services(const Loader& load) {
  std::call_once(once_, [&] { services_ = load(); });
  return services_;
}

const std::vector<RdapService>& init_rdap_bootstrap(RdapBootstrap& bootstrap, const ServiceConfig& services) {
  return bootstrap.services([&services] { return load_rdap_bootstrap(services); });
}

const RdapService* find_rdap_service(const std::vector<RdapService>& list, std::string_view tld) {
  for (const auto& service : list) {
    if (std::find(service.tlds.begin(), service.tlds.end(), tld) != service.tlds.end()) return &service;
  }
  return nullptr;
}

}  // namespace palvin::domain
