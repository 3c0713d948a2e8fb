// Worker pool and tracked job threads.
#include "core/runtime.hpp"

#include "core/logging.hpp"

namespace palvin {

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  wait_idle();
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::spawn_job(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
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
  idle_cv_.notify_all();
}

void Runtime::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [this] { return queue_.empty() && running_ == 0 && jobs_ == 0; });
}

void Runtime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      PALVIN_LOG_ERROR("palvin_audit_lib::runtime", "command task ended by an exception: {}", e.what());
    }
    {
      std::lock_guard lk(mu_);
      --running_;
      idle_cv_.notify_all();
    }
  }
}

}  // namespace palvin
