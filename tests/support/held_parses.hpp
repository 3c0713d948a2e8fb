// A before_page_parse hook that holds every page's parse: it records the page's URL and waits
// until the test releases it (at the latest when the HeldParses goes, so a failed test still
// ends). The HeldParses must outlive the core whose tasks call the hook.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/gate.hpp"

namespace palvin::testing {

class HeldParses {
 public:
  std::function<void(std::string_view)> hook() {
    return [this](std::string_view url) {
      {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
      }
      cv_.notify_all();
      release_.opened().wait();
    };
  }
  void wait_for_first() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !urls_.empty(); });
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }
  void release() { release_.open(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> urls_;
  Gate release_;
};

}  // namespace palvin::testing
