// Per-host admission of the entries of a batch.
#include "crawler/host_gate.hpp"

#include <utility>

namespace palvin::crawler {

Admission HostGate::admit(const url::Url& u) {
  const std::string host(u.hostname());
  if (rules_.max_pages_per_host > 0) {
    const auto count = host_pages_.find(host);
    if (count != host_pages_.end() && count->second >= rules_.max_pages_per_host) return Admission::HostLimit;
  }
  if (rules_.one_page_per_host_per_batch && !batch_hosts_.insert(host).second) return Admission::Defer;
  if (rules_.destination) {
    auto it = destinations_.find(host);
    if (it == destinations_.end()) {
      DestinationAnswer answer = rules_.destination(u);
      if (answer.kind == DestinationAnswer::Kind::Unanswered && answer.text.empty()) {
        // Ended by the cancel: nothing is known of the host, so nothing is kept.
        unresolved_text_.clear();
        return Admission::Unresolved;
      }
      // Kept, an unanswered one too: the host's further entries do not wait again.
      it = destinations_.emplace(host, std::move(answer)).first;
    }
    switch (it->second.kind) {
      case DestinationAnswer::Kind::Allowed:
        break;
      case DestinationAnswer::Kind::Refused:
        return Admission::Destination;
      case DestinationAnswer::Kind::Unanswered:
        unresolved_text_ = it->second.text;
        return Admission::Unresolved;
    }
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
