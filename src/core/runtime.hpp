// Runtime: worker lanes for command bodies and tracked threads for long background jobs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace palvin {

// Where a command body runs. Each lane has workers of its own, so bodies that wait on the
// network or on the sign-in never hold the workers that answer store reads.
enum class Lane {
  Store,    // short bodies over the database and memory
  Network,  // bodies that wait on remote servers (backlink checks, domain lookups, ...)
  SignIn,   // the sign-in commands: one worker, so they run one at a time
};

struct RuntimeLanes {
  std::size_t store = 16;
  std::size_t network = 16;
  std::size_t sign_in = 1;
};

class Runtime {
 public:
  // `workers` for the store lane and as many for the network lane; one sign-in worker.
  explicit Runtime(std::size_t workers);
  explicit Runtime(RuntimeLanes lanes);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task (a command body) on a lane's workers.
  void spawn(std::function<void()> task, Lane lane = Lane::Store);
  // Starts a long job (an audit, a discovery) on a thread of its own, tracked until it ends.
  void spawn_job(std::function<void()> job);
  // Blocks until no task is queued or running and every job has ended.
  void wait_idle();
  // wait_idle for at most `limit`; false when work was still queued or running then.
  bool wait_idle_for(std::chrono::milliseconds limit);

 private:
  static constexpr std::size_t kLanes = 3;
  struct Pool {
    std::condition_variable cv;  // wakes this lane's workers
    std::deque<std::function<void()>> queue;
  };

  void worker_loop(Pool& pool);
  void job_done();
  bool all_queues_empty() const;

  std::mutex mu_;
  std::condition_variable idle_cv_;  // wakes wait_idle
  std::array<Pool, kLanes> pools_;
  std::size_t running_ = 0;
  std::size_t jobs_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace palvin
