// The distinct link targets of a site run in one table, so that every page holds its links
// as small integer ids and each URL's text is kept once however many pages link to it.
// The table also draws the run's stored link addresses from a budget: every page stores the
// text of each of its distinct links, so a site whose pages carry thousands of long
// addresses would otherwise fill memory and the database whether or not they repeat. A run
// has a first part of its own that an ordinary site never passes; what goes beyond it is
// drawn from one budget of the process that the runs in flight share (each run at most its
// own limit), so running several audits at once does not multiply the bound, and a
// link-heavy audit cannot take the links of an ordinary one running beside it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/shared_budget.hpp"
#include "url/url.hpp"

namespace palvin::audit {

using LinkId = std::uint32_t;

// The bytes of link addresses one run stores, summed over its pages (each page counts the
// text of each distinct address it stores once). Past it, a page's further links are left
// out and the page gets kLinkStorageNoteFormat.
inline constexpr std::uint64_t kMaxRunLinkBytes = 128ull * 1024 * 1024;
// The first bytes of a run's link addresses, its own whatever other runs hold: an ordinary
// site of 1,000 pages with 100 links of about 100 bytes each stores about 10 MB.
inline constexpr std::uint64_t kRunOwnLinkBytes = 16ull * 1024 * 1024;
// The bytes of link addresses beyond their own that all runs in flight in the process store
// together: a run draws what goes past its own part from this budget, and gives it back
// when it ends however it ends. A run alone reaches kMaxRunLinkBytes.
inline constexpr std::uint64_t kMaxProcessLinkBytes = kMaxRunLinkBytes - kRunOwnLinkBytes;
// The page note of links left out, with their count. Its start is what readers of stored
// notes match; the limits it names are the above.
inline constexpr const char* kLinkStorageNoteFormat =
    "Link storage skipped {} links past the limit on link addresses: 16 MiB of the audit's own and 112 MiB more "
    "that the audits in progress share.";
static_assert(kRunOwnLinkBytes == 16ull * 1024 * 1024 && kMaxProcessLinkBytes == 112ull * 1024 * 1024,
              "kLinkStorageNoteFormat names the limits");

class LinkTable {
 public:
  // A table with a budget of its own of `budget_bytes` of link addresses, none of them
  // shared (a table outside any run; tests use small ones).
  LinkTable() : LinkTable(kMaxRunLinkBytes) {}
  explicit LinkTable(std::uint64_t budget_bytes) : own_limit_(budget_bytes) {}
  // A run's table: its first `own_bytes` of link addresses are its own, what goes beyond is
  // drawn from `shared`, at most `run_bytes` in all; the shared bytes go back to `shared`
  // when the table goes.
  LinkTable(SharedBudget& shared, std::uint64_t own_bytes, std::uint64_t run_bytes = kMaxRunLinkBytes);
  LinkTable(LinkTable&& other) noexcept = default;
  LinkTable& operator=(LinkTable&& other) noexcept = default;
  // A copy has the same ids; its index views its own texts. It holds the addresses it counts
  // in a budget of its own of the same size, so it never draws on the original's budget.
  LinkTable(const LinkTable& other);
  LinkTable& operator=(const LinkTable& other);

  // The id of the URL with this serialisation, added when new.
  LinkId intern(const url::Url& u);
  // The id of the URL with this serialisation when it is in the table.
  std::optional<LinkId> find(std::string_view text) const;
  // Counts `bytes` more of stored link addresses when they fit the budget (the table's own
  // part first, then the shared one); false (counting nothing) when not.
  bool reserve(std::size_t bytes);
  std::uint64_t reserved() const { return own_held_ + share_.held(); }
  // The most this table may count: its own part and its cap on the shared one.
  std::uint64_t limit() const { return own_limit_ + share_.cap(); }
  const url::Url& url(LinkId id) const { return urls_[id]; }
  std::string_view text(LinkId id) const { return urls_[id].href(); }
  std::size_t size() const { return urls_.size(); }

 private:
  std::deque<url::Url> urls_;  // stable addresses: the index's keys view their texts
  std::unordered_map<std::string_view, LinkId> index_;
  std::uint64_t own_limit_ = 0;
  std::uint64_t own_held_ = 0;
  SharedBudget::Share share_;  // a default share: nothing shared
};

}  // namespace palvin::audit
