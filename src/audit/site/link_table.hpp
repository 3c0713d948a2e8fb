// The distinct link targets of a site run in one table, so that every page holds its links
// as small integer ids and each URL's text is kept once however many pages link to it.
// The table also keeps the run's budget for stored link addresses: every page stores the
// text of each of its distinct links, so a site whose pages carry thousands of long
// addresses would otherwise fill memory and the database whether or not they repeat.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "url/url.hpp"

namespace palvin::audit {

using LinkId = std::uint32_t;

// The bytes of link addresses one run stores, summed over its pages (each page counts the
// text of each distinct address it stores once). Past it, a page's further links are left
// out and the page gets kLinkStorageNoteFormat.
inline constexpr std::uint64_t kMaxRunLinkBytes = 128ull * 1024 * 1024;
// The page note of links left out, with their count.
inline constexpr const char* kLinkStorageNoteFormat =
    "Link storage skipped {} links past the run's 128 MiB limit on link addresses.";

class LinkTable {
 public:
  LinkTable() = default;
  // A table whose run may store `budget_bytes` of link addresses (tests use small ones).
  explicit LinkTable(std::uint64_t budget_bytes) : budget_(budget_bytes) {}
  LinkTable(LinkTable&&) noexcept = default;
  LinkTable& operator=(LinkTable&&) noexcept = default;
  // A copy has the same ids; its index views its own texts.
  LinkTable(const LinkTable& other);
  LinkTable& operator=(const LinkTable& other);

  // The id of the URL with this serialisation, added when new.
  LinkId intern(const url::Url& u);
  // The id of the URL with this serialisation when it is in the table.
  std::optional<LinkId> find(std::string_view text) const;
  // Counts `bytes` more of stored link addresses when they fit the budget; false when not.
  bool reserve(std::size_t bytes);
  std::uint64_t reserved() const { return reserved_; }
  const url::Url& url(LinkId id) const { return urls_[id]; }
  std::string_view text(LinkId id) const { return urls_[id].href(); }
  std::size_t size() const { return urls_.size(); }

 private:
  std::deque<url::Url> urls_;  // stable addresses: the index's keys view their texts
  std::unordered_map<std::string_view, LinkId> index_;
  std::uint64_t budget_ = kMaxRunLinkBytes;
  std::uint64_t reserved_ = 0;
};

}  // namespace palvin::audit
