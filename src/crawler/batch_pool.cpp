// The crawl's worker threads and the hand-over of one batch at a time.
#include "crawler/batch_pool.hpp"

#include <system_error>

namespace palvin::crawler {

BatchPool::BatchPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // If a thread cannot be created, the pool runs with the workers it already has, possibly
      // none.
      break;
    }
  }
}

BatchPool::~BatchPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void BatchPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (workers_.empty()) {
    // With no workers, the batch runs inline on the calling thread, in index order.
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock lock(mu_);
  // The pointer refers to the caller's function, which stays valid because run blocks until every
  // index has finished.
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return finished_ == count_; });
  task_ = nullptr;
  count_ = 0;
}

void BatchPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    // Each index below count_ is handed out exactly once through next_++, all under mu_.
    work_cv_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    const std::size_t i = next_++;
    const auto* task = task_;
    // The lock is dropped during the task so that other workers can take indices in parallel.
    lock.unlock();
    (*task)(i);
    lock.lock();
    // Only the worker that completes the last index wakes run.
    if (++finished_ == count_) done_cv_.notify_one();
  }
}

}  // namespace palvin::crawler
