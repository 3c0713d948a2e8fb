// Per-host admission of the entries of a batch.
#include "crawler/host_gate.hpp"

namespace palvin::crawler {

Admission HostGate::admit(const url::Url& u) {
  const std::string host(u.hostname());
  if (rules_.max_pages_per_host > 0) {
    const auto count = host_pages_.find(host);
    if (count != host_pages_.end() && count->second >= rules_.max_pages_per_host) return Admission::HostLimit;
  }
  if (rules_.one_page_per_host_per_batch && !batch_hosts_.insert(host).second) return Admission::Defer;
  if (rules_.destination_allowed) {
    auto it = destinations_.find(host);
    if (it == destinations_.end()) it = destinations_.emplace(host, rules_.destination_allowed(u)).first;
    if (!it->second) return Admission::Destination;
  }
  if (rules_.robots) {
    auto it = robots_.find(host);
    if (it == robots_.end()) it = robots_.emplace(host, rules_.robots(u)).first;
    if (!robots_allows_path(it->second, u.pathname())) return Admission::Robots;
  }
  ++host_pages_[host];
  return Admission::Take;
}

}  // namespace palvin::crawler
