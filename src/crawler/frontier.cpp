// The crawl frontier's queues and seen set.
#include "crawler/frontier.hpp"

#include <utility>

namespace palvin::crawler {

bool Frontier::push(url::Url target, std::uint32_t depth, bool in_sitemap, Queue queue) {
  // Length is checked before the seen set, so a too-long URL is not marked seen.
  if (target.href().size() > max_url_bytes_) return false;
  // The key is the href text, shared by both queues, so a URL queued on the secondary queue cannot
  // be queued again on the primary one.
  if (!seen_.insert(std::string(target.href())).second) return false;
  (queue == Queue::Primary ? primary_ : secondary_).push_back(FrontierEntry{std::move(target), depth, in_sitemap});
  return true;
}

std::optional<FrontierEntry> Frontier::take() {
  // The secondary queue is read only once the primary queue is empty.
  auto& queue = !primary_.empty() ? primary_ : secondary_;
  if (queue.empty()) return std::nullopt;
  FrontierEntry e = std::move(queue.front());
  queue.pop_front();
  return e;
}

}  // namespace palvin::crawler
