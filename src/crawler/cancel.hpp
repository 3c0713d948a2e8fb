// A cancel token shared by a crawl's owner and the crawl: the owner (a cancel command, the
// application quitting) sets it once, and the crawl looks at it at every step: before each
// batch, for each entry it collects, before and after each page fetch, before each parse,
// inside every request through its client's abort check, and during each parse, whose watch
// reads the flag every 10 ms of the parsing thread's CPU (html/parse_watch.hpp): a parse
// under way is given up within about that much of its work.
#pragma once

#include <atomic>
#include <memory>

namespace palvin::crawler {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // Every copy shares one flag.
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }
  // The shared flag, for code that must look at it without calling back (a parse's watch).
  const std::atomic<bool>* flag() const { return flag_.get(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace palvin::crawler
