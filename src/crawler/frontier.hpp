// The crawl frontier: the queued URLs of one crawl in two first-in first-out queues (the
// primary one is always taken from first) and the set of URL texts queued so far, so that
// no URL is queued twice in a crawl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "url/url.hpp"

namespace palvin::crawler {

// One queued URL.
struct FrontierEntry {
  url::Url url;
  std::uint32_t depth = 0;
  bool in_sitemap = false;
};

class Frontier {
 public:
  enum class Queue { Primary, Secondary };

  // URLs whose text is longer than `max_url_bytes` are never queued.
  explicit Frontier(std::size_t max_url_bytes = std::numeric_limits<std::size_t>::max())
      : max_url_bytes_(max_url_bytes) {}

  // Queues the URL at the back of `queue` unless its text was queued before in this crawl
  // or is too long; answers whether it was queued.
  bool push(url::Url target, std::uint32_t depth, bool in_sitemap = false, Queue queue = Queue::Primary);
  // Puts an entry taken earlier back at the end of the primary queue (it stays seen).
  void put_back(FrontierEntry entry) { primary_.push_back(std::move(entry)); }
  // The front of the primary queue, else of the secondary one.
  std::optional<FrontierEntry> take();

  std::size_t size() const { return primary_.size() + secondary_.size(); }
  bool empty() const { return primary_.empty() && secondary_.empty(); }

 private:
  std::size_t max_url_bytes_;
  std::deque<FrontierEntry> primary_;
  std::deque<FrontierEntry> secondary_;
  std::unordered_set<std::string> seen_;
};

}  // namespace palvin::crawler
