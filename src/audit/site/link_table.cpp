// The run's table of distinct link targets.
#include "audit/site/link_table.hpp"

namespace palvin::audit {

LinkTable::LinkTable(const LinkTable& other) : budget_(other.budget_), reserved_(other.reserved_) {
  for (const url::Url& u : other.urls_) intern(u);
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

bool LinkTable::reserve(std::size_t bytes) {
  if (bytes > budget_ - reserved_) return false;
  reserved_ += bytes;
  return true;
}

}  // namespace palvin::audit
