// The crawl jobs whose task is alive in this process, each with its cancel token and a key
// (the site it crawls). A job waits for the tasks of the earlier jobs of its key to end
// before it crawls, so two crawls of one site never run side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "crawler/cancel.hpp"

namespace palvin::crawler {

class CrawlJobs {
 public:
  // Registers job `id` (ids grow with time) under `key`; answers its token.
  CancelToken add(std::int64_t id, std::int64_t key);
  // The job's task has ended.
  void remove(std::int64_t id);
  // Blocks until no earlier job of `key` is registered.
  void wait_for_earlier(std::int64_t id, std::int64_t key);
  // Sets the job's token (nothing when it is not registered).
  void cancel(std::int64_t id);
  // Sets every job's token (the application is quitting).
  void cancel_all();

 private:
  struct Job {
    std::int64_t key;
    CancelToken cancel;
  };
  std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::int64_t, Job> jobs_;
};

}  // namespace palvin::crawler
