// Per-host admission of the entries of a batch.
#include "crawler/host_gate.hpp"

#include <utility>

namespace palvin::crawler {

bool kept_for_host(const DestinationAnswer& answer) {
  if (answer.kind != DestinationAnswer::Kind::Unanswered) return true;
  return answer.about_host && !answer.text.empty();
}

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
      if (!kept_for_host(answer)) {
        // Nothing is known of the host (the slots were held, no thread started, or the cancel
        // ended the lookup): this entry gets the answer's text, the next one asks again.
        unresolved_text_ = std::move(answer.text);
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
