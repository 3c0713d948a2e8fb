// The registry of runs whose task is alive in this process.
#include "audit/runs/live_runs.hpp"

namespace palvin::audit {

std::shared_ptr<LiveRuns::Entry> LiveRuns::add(std::int64_t run_id) {
  {
    std::lock_guard lock(mu_);
    live_.insert(run_id);
  }
  return std::make_shared<Entry>(*this, run_id);
}

bool LiveRuns::contains(std::int64_t run_id) const {
  std::lock_guard lock(mu_);
  return live_.count(run_id) != 0;
}

void LiveRuns::remove(std::int64_t run_id) {
  std::lock_guard lock(mu_);
  live_.erase(run_id);
}

}  // namespace palvin::audit
