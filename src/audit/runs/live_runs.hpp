// The runs whose audit task is alive in this process. A run row that reads as active while
// its task is not here was left behind (its task ended without its last write landing),
// so the active-run check can tell it from a run that is really in progress. Each live run
// carries the cancel token its crawl looks at. The live runs also share the process's
// budgets: what one run keeps in memory is drawn from them, so several audits at once stay
// within the bound of one process rather than one bound each.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audit/site/link_table.hpp"
#include "core/shared_budget.hpp"
#include "crawler/cancel.hpp"
#include "crawler/site.hpp"

namespace palvin::audit {

class LiveRuns {
 public:
  // `link_bytes`: the link addresses beyond their own part that all live runs keep at once;
  // `shared_fetches`: the page fetches beyond each run's first that they run at once;
  // `own_link_bytes`: the part of each run's link addresses that is its own (tests pass
  // small ones).
  explicit LiveRuns(std::uint64_t link_bytes = kMaxProcessLinkBytes,
                    std::uint64_t shared_fetches = crawler::kSharedParallelFetches,
                    std::uint64_t own_link_bytes = kRunOwnLinkBytes)
      : link_budget_(link_bytes), fetch_budget_(shared_fetches), own_link_bytes_(own_link_bytes) {}

  // Held by a run's task for its whole life; the run stops being live when it goes.
  class Entry {
   public:
    Entry(LiveRuns& owner, std::int64_t run_id) : owner_(&owner), run_id_(run_id) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { owner_->remove(run_id_); }
    std::int64_t run_id() const { return run_id_; }

   private:
    LiveRuns* owner_;
    std::int64_t run_id_;
  };

  // Marks the run live until the returned entry is destroyed.
  std::shared_ptr<Entry> add(std::int64_t run_id);
  bool contains(std::int64_t run_id) const;
  // The ids of the live runs, in no particular order.
  std::vector<std::int64_t> ids() const;
  // The run's cancel token, set by a cancel of the run and by a quit; a fresh, never-set
  // token when the run is not live.
  crawler::CancelToken token(std::int64_t run_id) const;
  // The token that only a quit sets, shared by every run (the work a cancel of the run does
  // not stop, as a single-page audit's analysis, still stops on a quit).
  crawler::CancelToken quit_token() const { return quit_; }
  // Sets the token of the run (nothing when it is not live).
  void cancel(std::int64_t run_id);
  // Sets the quit token and the token of every live run (the application is quitting).
  void cancel_all();
  // The stored link addresses of the site runs in flight beyond each one's own part (each run
  // at most kMaxRunLinkBytes in all).
  SharedBudget& link_budget() { return link_budget_; }
  // A new run's table of links: its own part, then what it draws from link_budget().
  LinkTable run_link_table() { return LinkTable(link_budget_, own_link_bytes_); }
  // The parallel page fetches of the site crawls in flight (CrawlEnv::shared_fetches).
  SharedBudget& fetch_budget() { return fetch_budget_; }

 private:
  void remove(std::int64_t run_id);

  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, crawler::CancelToken> live_;
  const crawler::CancelToken quit_;
  SharedBudget link_budget_;
  SharedBudget fetch_budget_;
  const std::uint64_t own_link_bytes_;
};

}  // namespace palvin::audit
