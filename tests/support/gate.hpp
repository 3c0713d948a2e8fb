// A gate that holds threads (fixture handlers, fake commands) until the test opens it. It
// opens at the latest when destroyed, so that a failed test still ends; a handler that may
// outlive the gate waits on a copy of `opened()`.
#pragma once

#include <future>
#include <mutex>

namespace palvin::testing {

class Gate {
 public:
  Gate() = default;
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  std::shared_future<void> opened() const { return opened_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::once_flag once_;
};

}  // namespace palvin::testing
