// The registry of runs whose task is alive in this process.
#include "audit/runs/live_runs.hpp"

namespace palvin::audit {

// The entry is made after the lock is released, so its destructor's remove() never runs while this
// lock is held. Adding an id that is already live keeps its first token, because emplace does not
// replace, and whichever entry is destroyed first removes the id.
std::shared_ptr<LiveRuns::Entry> LiveRuns::add(std::int64_t run_id) {
  {
    std::lock_guard lock(mu_);
    live_.emplace(run_id, crawler::CancelToken());
  }
  return std::make_shared<Entry>(*this, run_id);
}

bool LiveRuns::contains(std::int64_t run_id) const {
  std::lock_guard lock(mu_);
  return live_.count(run_id) != 0;
}

std::vector<std::int64_t> LiveRuns::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::int64_t> out;
  out.reserve(live_.size());
  for (const auto& [id, token] : live_) out.push_back(id);
  return out;
}

// A run that is not live gets a fresh token that neither cancel() nor cancel_all() will ever set.
crawler::CancelToken LiveRuns::token(std::int64_t run_id) const {
  std::lock_guard lock(mu_);
  const auto it = live_.find(run_id);
  return it != live_.end() ? it->second : crawler::CancelToken();
}

void LiveRuns::cancel(std::int64_t run_id) {
  std::lock_guard lock(mu_);
  if (const auto it = live_.find(run_id); it != live_.end()) it->second.cancel();
}

// Setting quit_ reaches work that reads only quit_token(). The loop then sets each live run's own
// token.
void LiveRuns::cancel_all() {
  std::lock_guard lock(mu_);
  quit_.cancel();
  for (auto& [id, token] : live_) token.cancel();
}

void LiveRuns::remove(std::int64_t run_id) {
  std::lock_guard lock(mu_);
  live_.erase(run_id);
}

}  // namespace palvin::audit
