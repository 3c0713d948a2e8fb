// The registry of live crawl jobs and their cancel tokens.
#include "crawler/jobs.hpp"

namespace palvin::crawler {

// The token answered is the one stored under the id. insert_or_assign means a repeated id replaces
// its job and token, so cancel then reaches only the newest token.
CancelToken CrawlJobs::add(std::int64_t id, std::int64_t key) {
  std::lock_guard lock(mu_);
  return jobs_.insert_or_assign(id, Job{key, CancelToken()}).first->second.cancel;
}

void CrawlJobs::remove(std::int64_t id) {
  {
    std::lock_guard lock(mu_);
    jobs_.erase(id);
  }
  // The notify comes after the erase and outside the lock, so each waiter wakes and checks jobs_
  // again.
  ended_.notify_all();
}

void CrawlJobs::wait_for_earlier(std::int64_t id, std::int64_t key) {
  std::unique_lock lock(mu_);
  // jobs_ is ordered by id, so the scan stops at the first id not below `id`. With jobs 3 and 5
  // both under key 7, wait_for_earlier(5, 7) blocks until job 3 is removed.
  ended_.wait(lock, [&] {
    for (const auto& [other, job] : jobs_) {
      if (other >= id) break;
      if (job.key == key) return false;
    }
    return true;
  });
}

void CrawlJobs::cancel(std::int64_t id) {
  std::lock_guard lock(mu_);
  if (const auto it = jobs_.find(id); it != jobs_.end()) it->second.cancel.cancel();
}

void CrawlJobs::cancel_all() {
  std::lock_guard lock(mu_);
  for (auto& [id, job] : jobs_) job.cancel.cancel();
}

}  // namespace palvin::crawler
