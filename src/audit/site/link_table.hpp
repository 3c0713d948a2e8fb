// The distinct link targets of a site run in one table, so that every page holds its links
// as small integer ids and each URL's text is kept once however many pages link to it.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "url/url.hpp"

namespace palvin::audit {

using LinkId = std::uint32_t;

class LinkTable {
 public:
  LinkTable() = default;
  LinkTable(LinkTable&&) noexcept = default;
  LinkTable& operator=(LinkTable&&) noexcept = default;
  // A copy has the same ids; its index views its own texts.
  LinkTable(const LinkTable& other);
  LinkTable& operator=(const LinkTable& other);

  // The id of the URL with this serialisation, added when new.
  LinkId intern(const url::Url& u);
  const url::Url& url(LinkId id) const { return urls_[id]; }
  std::string_view text(LinkId id) const { return urls_[id].href(); }
  std::size_t size() const { return urls_.size(); }

 private:
  std::deque<url::Url> urls_;  // stable addresses: the index's keys view their texts
  std::unordered_map<std::string_view, LinkId> index_;
};

}  // namespace palvin::audit
