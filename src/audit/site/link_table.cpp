// The run's table of distinct link targets.
#include "audit/site/link_table.hpp"

#include <algorithm>
#include <utility>

namespace palvin::audit {

// The own part is capped at the run total, and the share is capped at what remains. With 16 MiB
// own and 128 MiB for the run, the share cap is 112 MiB. When `own_bytes` exceeds `run_bytes`, the
// share cap is 0.
LinkTable::LinkTable(SharedBudget& shared, std::uint64_t own_bytes, std::uint64_t run_bytes)
    : own_limit_(std::min(own_bytes, run_bytes)), share_(shared, run_bytes - own_limit_) {}

// Interning the URLs again in their original order gives the same ids. The copy then counts the
// original's whole reservation against its own single budget.
LinkTable::LinkTable(const LinkTable& other) : LinkTable(other.limit()) {
  for (const url::Url& u : other.urls_) intern(u);
  own_held_ = other.reserved();
}

LinkTable& LinkTable::operator=(const LinkTable& other) {
  if (this != &other) *this = LinkTable(other);
  return *this;
}

bool LinkTable::reserve(std::size_t bytes) {
  // The own part is used first and only the shortfall is asked of the share. For example, with 10
  // own bytes left, reserving 30 takes 10 own and 20 shared. If the share refuses, nothing is
  // counted.
  const std::uint64_t own = std::min<std::uint64_t>(bytes, own_limit_ - own_held_);
  if (own < bytes && !share_.take(bytes - own)) return false;
  own_held_ += own;
  return true;
}

LinkId LinkTable::intern(const url::Url& u) {
  // The index keys are views into the deque's stored copy, so the key is taken from `urls_.back()`
  // after the push.
  if (auto it = index_.find(u.href()); it != index_.end()) return it->second;
  const auto id = static_cast<LinkId>(urls_.size());
  urls_.push_back(u);
  index_.emplace(urls_.back().href(), id);
  return id;
}

std::optional<LinkId> LinkTable::find(std::string_view text) const {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  return std::nullopt;
}

}  // namespace palvin::audit
