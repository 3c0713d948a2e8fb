// Runtime: a worker pool for command bodies and tracked threads for long background jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace palvin {

class Runtime {
 public:
  explicit Runtime(std::size_t workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a short task (a command body) on the worker pool.
  void spawn(std::function<void()> task);
  // Starts a long job (an audit, a discovery) on a thread of its own, tracked until it ends.
  void spawn_job(std::function<void()> job);
  // Blocks until no task is queued or running and every job has ended.
  void wait_idle();

 private:
  void worker_loop();
  void job_done();

  std::mutex mu_;
  std::condition_variable cv_;       // wakes workers
  std::condition_variable idle_cv_;  // wakes wait_idle
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t jobs_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace palvin
