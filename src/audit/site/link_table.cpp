// The run's table of distinct link targets.
#include "audit/site/link_table.hpp"

namespace palvin::audit {

LinkTable::LinkTable(const LinkTable& other) {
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

}  // namespace palvin::audit
