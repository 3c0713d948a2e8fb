// A fixed set of worker threads that runs the page tasks of a crawl's batches, one batch
// after another, so a crawl starts its threads once instead of one thread per page.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace palvin::crawler {

class BatchPool {
 public:
  // Starts up to `threads` workers (fewer when the system refuses more; with none, batches
  // run on the calling thread).
  explicit BatchPool(std::size_t threads);
  ~BatchPool();
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Runs task(0) .. task(count - 1) on the workers and returns when all have ended. Tasks
  // must not throw. One batch at a time: run is called from one thread.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  std::size_t threads() const { return workers_.size(); }

 private:
  void work();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace palvin::crawler
