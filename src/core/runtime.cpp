// Worker lanes and tracked job threads.
#include "core/runtime.hpp"

#include "core/logging.hpp"

namespace palvin {

// Runtime(4) starts 4 store workers, 4 network workers and 1 sign-in worker: nine threads.
Runtime::Runtime(std::size_t workers) : Runtime(RuntimeLanes{workers, workers, 1}) {}

Runtime::Runtime(RuntimeLanes lanes) {
  // The order must match the Lane enum, because spawn indexes pools_ by the Lane value.
  const std::array<std::size_t, kLanes> counts = {lanes.store, lanes.network, lanes.sign_in};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    // A count of zero becomes one worker, so that tasks queued on any lane are always picked up.
    const std::size_t n = counts[lane] == 0 ? 1 : counts[lane];
    Pool& pool = pools_[lane];
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this, &pool] { worker_loop(pool); });
  }
}

// wait_idle comes first because detached jobs capture `this` and call job_done on it. Tearing down
// before they end would leave them using a destroyed Runtime.
Runtime::~Runtime() {
  wait_idle();
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // Each lane waits on its own condition variable, so every one of them must be woken.
  for (auto& pool : pools_) pool.cv.notify_all();
  for (auto& t : workers_) t.join();
}

void Runtime::spawn(std::function<void()> task, Lane lane) {
  Pool& pool = pools_[static_cast<std::size_t>(lane)];
  {
    std::lock_guard lk(mu_);
    pool.queue.push_back(std::move(task));
  }
  pool.cv.notify_one();
}

void Runtime::spawn_job(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    // jobs_ is counted before the thread starts, so wait_idle cannot see zero between the spawn
    // and the moment the job begins.
    ++jobs_;
  }
  std::thread([this, job = std::move(job)]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      PALVIN_LOG_ERROR("palvin_audit_lib::runtime", "background job ended by an exception: {}", e.what());
    }
    job = nullptr;  // what the job holds is released before anyone waiting learns it ended
    job_done();
  }).detach();
}

void Runtime::job_done() {
  std::lock_guard lk(mu_);
  --jobs_;
  // notify_all wakes every thread blocked in wait_idle or wait_idle_for.
  idle_cv_.notify_all();
}

bool Runtime::all_queues_empty() const {
  for (const auto& pool : pools_) {
    if (!pool.queue.empty()) return false;
  }
  return true;
}

void Runtime::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [this] { return all_queues_empty() && running_ == 0 && jobs_ == 0; });
}

bool Runtime::wait_idle_for(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return idle_cv_.wait_for(lk, limit, [this] { return all_queues_empty() && running_ == 0 && jobs_ == 0; });
}

void Runtime::worker_loop(Pool& pool) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      // After stopping, a worker keeps draining its queue and returns only when the queue is
      // empty.
      pool.cv.wait(lk, [&] { return stopping_ || !pool.queue.empty(); });
      if (pool.queue.empty()) return;
      task = std::move(pool.queue.front());
      pool.queue.pop_front();
      // running_ is raised in the same locked step as the pop, so wait_idle never sees an empty
      // queue while this task is uncounted.
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      PALVIN_LOG_ERROR("palvin_audit_lib::runtime", "command task ended by an exception: {}", e.what());
    } catch (...) {
      PALVIN_LOG_ERROR("palvin_audit_lib::runtime", "command task ended by an exception");
    }
    // The task's captures are released before running_ drops, so wait_idle returns only after they
    // are gone.
    task = nullptr;
    {
      std::lock_guard lk(mu_);
      --running_;
      idle_cv_.notify_all();
    }
  }
}

}  // namespace palvin
