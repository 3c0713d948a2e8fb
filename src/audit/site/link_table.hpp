// The distinct link targets of a site run in one table, so that every page holds its links
// as small integer ids and each URL's text is kept once however many pages link to it.
// The table also draws the run's stored link addresses from a budget: every page stores the
// text of each of its distinct links, so a site whose pages carry thousands of long
// addresses would otherwise fill memory and the database whether or not they repeat. The
// runs in flight draw from one budget of the process (each run at most its own limit), so
// running several audits at once does not multiply the bound.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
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
// The bytes of link addresses all runs in flight in the process store together: a run draws
// its addresses from this budget too, and gives them back when it ends however it ends.
inline constexpr std::uint64_t kMaxProcessLinkBytes = 128ull * 1024 * 1024;
// The page note of links left out, with their count. Its start is what readers of stored
// notes match; the limit it names is both of the above.
inline constexpr const char* kLinkStorageNoteFormat =
    "Link storage skipped {} links past the 128 MiB limit on link addresses that the audits in progress share.";
static_assert(kMaxRunLinkBytes == 128ull * 1024 * 1024 && kMaxProcessLinkBytes == kMaxRunLinkBytes,
              "kLinkStorageNoteFormat names the limit");

class LinkTable {
 public:
  // A table with a budget of its own of `budget_bytes` of link addresses (a table outside
  // any run; tests use small ones).
  LinkTable() : LinkTable(kMaxRunLinkBytes) {}
  explicit LinkTable(std::uint64_t budget_bytes);
  // A table that draws its link addresses from `shared`, at most `run_bytes` of them: the
  // bytes go back to `shared` when the table goes.
  explicit LinkTable(SharedBudget& shared, std::uint64_t run_bytes = kMaxRunLinkBytes)
      : share_(shared, run_bytes) {}
  LinkTable(LinkTable&& other) noexcept;
  LinkTable& operator=(LinkTable&& other) noexcept;
  // A copy has the same ids; its index views its own texts. It holds the addresses it counts
  // in a budget of its own of the same size, so it never draws on the original's budget.
  LinkTable(const LinkTable& other);
  LinkTable& operator=(const LinkTable& other);

  // The id of the URL with this serialisation, added when new.
  LinkId intern(const url::Url& u);
  // The id of the URL with this serialisation when it is in the table.
  std::optional<LinkId> find(std::string_view text) const;
  // Counts `bytes` more of stored link addresses when they fit the budget; false when not.
  bool reserve(std::size_t bytes) { return share_.take(bytes); }
  std::uint64_t reserved() const { return share_.held(); }
  const url::Url& url(LinkId id) const { return urls_[id]; }
  std::string_view text(LinkId id) const { return urls_[id].href(); }
  std::size_t size() const { return urls_.size(); }

 private:
  std::deque<url::Url> urls_;  // stable addresses: the index's keys view their texts
  std::unordered_map<std::string_view, LinkId> index_;
  std::unique_ptr<SharedBudget> own_;  // the budget of a table outside any run
  SharedBudget::Share share_;          // goes before own_ does
};

}  // namespace palvin::audit
