// SharedBudget: one amount (bytes, slots) that several holders in this process draw from
// at once, such as the runs in flight sharing one bound on what they keep in memory. Each
// holder draws through a Share, which gives back everything it holds when it goes, so a
// holder that ends early (a failure, a cancel, an exception) cannot keep what it took.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace palvin {

class SharedBudget {
 public:
  explicit SharedBudget(std::uint64_t limit) : limit_(limit) {}
  SharedBudget(const SharedBudget&) = delete;
  SharedBudget& operator=(const SharedBudget&) = delete;

  std::uint64_t limit() const { return limit_; }
  // What all shares hold now.
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }

  // One holder's part of the budget. A default share draws from no budget: every take fails.
  class Share {
   public:
    Share() = default;
    // A share that may hold at most `cap` of the budget (and never more than it has left).
    explicit Share(SharedBudget& budget, std::uint64_t cap = std::numeric_limits<std::uint64_t>::max())
        : budget_(&budget), cap_(cap) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { release(); }

    // Takes `amount` more when both the budget and this share's cap have it left; false
    // (taking nothing) when not.
    bool take(std::uint64_t amount);
    // Gives back `amount` of what this share holds (at most all of it).
    void give_back(std::uint64_t amount);
    // Gives back everything this share holds.
    void release() { give_back(held_); }
    std::uint64_t held() const { return held_; }
    std::uint64_t cap() const { return cap_; }

   private:
    SharedBudget* budget_ = nullptr;
    std::uint64_t cap_ = 0;
    std::uint64_t held_ = 0;
  };

 private:
  bool take(std::uint64_t amount);
  void put_back(std::uint64_t amount) { held_.fetch_sub(amount, std::memory_order_relaxed); }

  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

}  // namespace palvin
