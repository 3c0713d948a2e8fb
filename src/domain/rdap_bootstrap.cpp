// Loading and reading the RDAP bootstrap registry.
#include "domain/rdap_bootstrap.hpp"

#include <algorithm>
#include <variant>

#include "core/text.hpp"
#include "domain/json_body.hpp"
#include "domain/lookup_client.hpp"
#include "domain/lookup_requests.hpp"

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

BootstrapFetch fetch_rdap_bootstrap(const ServiceConfig& services, std::optional<std::chrono::milliseconds> limit) {
  BootstrapFetch out;
  auto client = build_bootstrap_client(services);
  if (!client.ok()) return out;
  net::RequestOptions request = lookup_request();
  request.timeout = limit;
  const net::HttpResult result = (*client)->get(services.rdap_bootstrap_url, request);
  out.sent = !sent_nothing(result);
  out.answered = is_answer(result);
  if (const auto* failure = std::get_if<net::HttpFailure>(&result)) {
    out.timed_out = failure->kind == net::HttpFailureKind::Timeout;
    return out;
  }
  const auto& response = std::get<net::HttpResponse>(result);
  const auto registry = parse_json_body(response.body);
  if (registry) out.services = parse_rdap_bootstrap(*registry);
  // The servers of a list from a public address are held to the fence of that address.
  if (response.started_public.value_or(false)) {
    for (auto& service : out.services) service.public_only = true;
  }
  return out;
}

std::vector<RdapService> load_rdap_bootstrap(const ServiceConfig& services) {
  return fetch_rdap_bootstrap(services).services;
}

bool RdapBootstrap::usable_for(const Caller& caller) const {
  if (!list_) return false;
  return !list_->empty() || caller.started - loaded_at_ < kBootstrapRetryAfter;
}

RdapServiceList RdapBootstrap::services(const Loader& load, const Caller& caller) {
  std::unique_lock lock(mu_);
  while (loading_) {
    const auto left = caller.deadline - caller.now();
    if (left <= Clock::duration::zero()) return nullptr;
    // Waits in short steps: the deadline is on the caller's clock, the wait on the system's.
    loaded_.wait_for(lock, std::min<Clock::duration>(left, std::chrono::milliseconds{200}));
  }
  if (usable_for(caller)) return list_;
  if (caller.now() >= caller.deadline) return nullptr;

  loading_ = true;
  lock.unlock();
  std::optional<std::vector<RdapService>> loaded;
  try {
    loaded = load();
  } catch (...) {
    lock.lock();
    loading_ = false;
    loaded_.notify_all();
    throw;
  }
  lock.lock();
  loading_ = false;
  loaded_.notify_all();
  if (!loaded) return nullptr;
  list_ = std::make_shared<const std::vector<RdapService>>(std::move(*loaded));
  loaded_at_ = caller.now();
  return list_;
}

BootstrapUse init_rdap_bootstrap(RdapBootstrap& bootstrap, const ServiceConfig& services,
                                 const LookupRequests& lookup) {
  BootstrapUse out;
  const RdapBootstrap::Caller caller{[&lookup] { return lookup.now(); }, lookup.started(), lookup.deadline()};
  auto load = [&]() -> std::optional<std::vector<RdapService>> {
    const auto limit = lookup.remaining(services.rdap_bootstrap_timeout);
    if (limit.count() <= 0) return std::nullopt;
    BootstrapFetch fetch = fetch_rdap_bootstrap(services, limit);
    out.fetched = fetch.sent;
    out.answered = fetch.answered;
    // Cut short by this lookup's budget rather than by the fetch's own limit.
    if (fetch.timed_out && limit < services.rdap_bootstrap_timeout) return std::nullopt;
    return std::move(fetch.services);
  };
  out.services = bootstrap.services(load, caller);
  return out;
}

const RdapService* find_rdap_service(const std::vector<RdapService>& list, std::string_view tld) {
  for (const auto& service : list) {
    if (std::find(service.tlds.begin(), service.tlds.end(), tld) != service.tlds.end()) return &service;
  }
  return nullptr;
}

}  // namespace palvin::domain
