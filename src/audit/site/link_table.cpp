// The run's table of distinct link targets.
#include "audit/site/link_table.hpp"

#include <utility>

namespace palvin::audit {

LinkTable::LinkTable(std::uint64_t budget_bytes)
    : own_(std::make_unique<SharedBudget>(budget_bytes)), share_(*own_) {}

LinkTable::LinkTable(LinkTable&& other) noexcept
    : urls_(std::move(other.urls_)),
      index_(std::move(other.index_)),
      own_(std::move(other.own_)),
      share_(std::move(other.share_)) {}

LinkTable& LinkTable::operator=(LinkTable&& other) noexcept {
  if (this != &other) {
    urls_ = std::move(other.urls_);
    index_ = std::move(other.index_);
    share_ = std::move(other.share_);  // gives this table's bytes back while their budget still exists
    own_ = std::move(other.own_);
  }
  return *this;
}

LinkTable::LinkTable(const LinkTable& other) : LinkTable(other.share_.cap()) {
  for (const url::Url& u : other.urls_) intern(u);
  (void)share_.take(other.reserved());
}

LinkTable& LinkTable::operator=(const LinkTable& other) {
  if (this != &other) *this = LinkTable(other);
  return *this;
}

LinkId LinkTable::intern(const url::Url& u) {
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
