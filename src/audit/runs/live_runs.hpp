// The runs whose audit task is alive in this process. A run row that reads as active while
// its task is not here was left behind (its task ended without its last write landing),
// so the active-run check can tell it from a run that is really in progress. Each live run
// carries the cancel token its crawl looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "crawler/cancel.hpp"

namespace palvin::audit {

class LiveRuns {
 public:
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
  // The run's cancel token; a fresh, never-set token when the run is not live.
  crawler::CancelToken token(std::int64_t run_id) const;
  // Sets the token of the run (nothing when it is not live).
  void cancel(std::int64_t run_id);
  // Sets the token of every live run (the application is quitting).
  void cancel_all();

 private:
  void remove(std::int64_t run_id);

  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, crawler::CancelToken> live_;
};

}  // namespace palvin::audit
