// The RDAP bootstrap registry for DNS: which RDAP server answers for which top-level
// domain. The list is loaded once per owner (the Core keeps one for the process) by the
// first lookup that needs it; lookups arriving during that load wait for it, and the
// result, even an empty list after a failed load, is final.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"
#include "core/service_config.hpp"

namespace palvin::domain {

struct RdapService {
  std::vector<std::string> tlds;  // ASCII letters lower-cased
  std::string base_url;           // the first base URL listed, as written

  bool operator==(const RdapService&) const = default;
};

// The services of a registry document, in its order; empty when it is not an object with
// a "services" array. Entries without a string as their first base URL are skipped.
std::vector<RdapService> parse_rdap_bootstrap(const json::Json& registry);

// Fetches services.rdap_bootstrap_url (no User-Agent, rdap_bootstrap_timeout, body up to
// 2 MiB, status not examined) and reads it; empty on any failure.
std::vector<RdapService> load_rdap_bootstrap(const ServiceConfig& services);

class RdapBootstrap {
 public:
  using Loader = std::function<std::vector<RdapService>()>;

  // The list, loaded through `load` by the first caller of this object; other callers
  // block until that load has ended and then share its result.
  const std::vector<RdapService>& services(const Loader& load);

 private:
  std::once_flag once_;
  std::vector<RdapService> services_;
};

// The list of `bootstrap`, loaded from `services` on first use.
const std::vector<RdapService>& init_rdap_bootstrap(RdapBootstrap& bootstrap, const ServiceConfig& services);

// The first service listing `tld` exactly, or nullptr.
const RdapService* find_rdap_service(const std::vector<RdapService>& list, std::string_view tld);

}  // namespace palvin::domain
