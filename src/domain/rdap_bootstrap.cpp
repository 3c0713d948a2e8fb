// Loading and reading the RDAP bootstrap registry.
#include "domain/rdap_bootstrap.hpp"

#include <algorithm>
#include <variant>

#include "core/text.hpp"
#include "domain/json_body.hpp"
#include "domain/lookup_client.hpp"
#include "domain/lookup_requests.hpp"
#include "net/resolve.hpp"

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

namespace {

// The registry list fetched on `client` through `lookup`, read.
BootstrapFetch fetch_on(const net::HttpClient& client, const ServiceConfig& services, const LookupRequests& lookup) {
  BootstrapFetch out;
  const net::HttpResult result = lookup.get(client, services.rdap_bootstrap_url, lookup_request());
  out.request = outcome_of(result);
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

}  // namespace

BootstrapFetch fetch_rdap_bootstrap(const ServiceConfig& services, const LookupRequests& lookup) {
  auto client = build_bootstrap_client(services);
  if (!client.ok()) return {};
  return fetch_on(**client, services, lookup);
}

std::vector<RdapService> load_rdap_bootstrap(const ServiceConfig& services) {
  auto client = build_bootstrap_client(services);
  if (!client.ok()) return {};
  return fetch_on(**client, services, LookupRequests(**client)).services;
}

bool RdapBootstrap::usable_for(const Caller& caller) const {
  if (!list_) return false;
  return !list_->empty() || caller.started - loaded_at_ < kBootstrapRetryAfter;
}

RdapServiceList RdapBootstrap::services(const Loader& load, const Caller& caller) {
  return share([&load] { return Load{load(), std::nullopt}; }, caller).services;
}

RdapBootstrap::Shared RdapBootstrap::share(const RequestLoader& load, const Caller& caller) {
  std::unique_lock lock(mu_);
  const std::uint64_t loads_before = loads_;
  bool waited = false;
  while (loading_) {
    const auto left = caller.deadline - caller.now();
    if (left <= Clock::duration::zero()) return {nullptr, std::nullopt, Missed::WaitingForALoad};
    waited = true;
    // Waits in short steps: the deadline is on the caller's clock, the wait on the system's.
    loaded_.wait_for(lock, std::min<Clock::duration>(left, std::chrono::milliseconds{200}));
  }
  if (usable_for(caller)) {
    // A load that ended with the list while this caller waited was made for it too, and a
    // failed load that stands is the failure of every caller that finds it.
    if (loads_ != loads_before || list_->empty()) return {list_, load_request_};
    return {list_, std::nullopt};
  }
  if (caller.now() >= caller.deadline) {
    return {nullptr, std::nullopt, waited ? Missed::WaitingForALoad : Missed::BeforeALoad};
  }

  loading_ = true;
  lock.unlock();
  Load loaded;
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
  if (!loaded.services) return {};
  list_ = std::make_shared<const std::vector<RdapService>>(std::move(*loaded.services));
  loaded_at_ = caller.now();
  load_request_ = std::move(loaded.request);
  ++loads_;
  return {list_, std::nullopt};
}

std::string list_not_loaded_text(std::chrono::milliseconds budget) {
  return "The registry list could not be loaded within " + net::duration_words(budget) + ".";
}

namespace {

// The request a lookup counts when its time ran out while it waited for another lookup's load:
// one that went unanswered, named by the lookup's budget, as a request cut to what was left of
// it is.
RequestOutcome missed_load(const LookupRequests& lookup) {
  RequestOutcome out;
  out.sent = true;
  out.wait_failure =
      list_not_loaded_text(std::chrono::round<std::chrono::milliseconds>(lookup.deadline() - lookup.started()));
  return out;
}

}  // namespace

BootstrapUse init_rdap_bootstrap(RdapBootstrap& bootstrap, const ServiceConfig& services,
                                 const LookupRequests& lookup) {
  BootstrapUse out;
  const RdapBootstrap::Caller caller{[&lookup] { return lookup.now(); }, lookup.started(), lookup.deadline()};
  auto load = [&]() -> RdapBootstrap::Load {
    const auto limit = lookup.remaining(services.rdap_bootstrap_timeout);
    if (limit.count() <= 0) return {};
    BootstrapFetch fetch = fetch_rdap_bootstrap(services, lookup);
    out.fetched = fetch.request.sent;
    out.answered = fetch.answered;
    // Cut short by this lookup's budget rather than by the fetch's own limit.
    if (fetch.timed_out && limit < services.rdap_bootstrap_timeout) return {};
    return {std::move(fetch.services), RdapBootstrap::LoadRequest{std::move(fetch.request), fetch.answered}};
  };
  RdapBootstrap::Shared shared = bootstrap.share(load, caller);
  if (shared.request) {
    lookup.record(shared.request->outcome);
    out.answered = shared.request->answered;
  }
  // A lookup whose time ran out before it could start a load of its own sent nothing, as a
  // request the budget leaves no time for sends nothing.
  if (shared.missed == RdapBootstrap::Missed::WaitingForALoad) lookup.record(missed_load(lookup));
  out.services = std::move(shared.services);
  return out;
}

const RdapService* find_rdap_service(const std::vector<RdapService>& list, std::string_view tld) {
  for (const auto& service : list) {
    if (std::find(service.tlds.begin(), service.tlds.end(), tld) != service.tlds.end()) return &service;
  }
  return nullptr;
}

}  // namespace palvin::domain
