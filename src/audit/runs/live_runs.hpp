// The runs whose audit task is alive in this process. A run row that reads as active while
// its task is not here was left behind (its task ended without its last write landing),
// so the active-run check can tell it from a run that is really in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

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

 private:
  void remove(std::int64_t run_id);

  mutable std::mutex mu_;
  std::unordered_set<std::int64_t> live_;
};

}  // namespace palvin::audit
