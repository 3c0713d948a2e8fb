// The process-wide budget and its shares.
#include "core/shared_budget.hpp"

#include <algorithm>
#include <utility>

namespace palvin {

bool SharedBudget::take(std::uint64_t amount) {
  std::uint64_t now = held_.load(std::memory_order_relaxed);
  do {
    // Comparing against `limit_ - now` avoids overflowing `now + amount`. With limit 100 and 70
    // held, take(30) succeeds and take(31) fails. On a failed exchange `now` is reloaded and the
    // test is retried.
    if (amount > limit_ - now) return false;
  } while (!held_.compare_exchange_weak(now, now + amount, std::memory_order_relaxed));
  return true;
}

// A moved-from share has no budget and holds nothing, so its destructor gives nothing back.
SharedBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      cap_(std::exchange(other.cap_, 0)),
      held_(std::exchange(other.held_, 0)) {}

SharedBudget::Share& SharedBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // This share's own holding returns to its own budget before it adopts the other's.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool SharedBudget::Share::take(std::uint64_t amount) {
  // The cap is checked before the shared budget, so a share over its cap takes nothing from the
  // budget.
  if (budget_ == nullptr || amount > cap_ - held_) return false;
  if (!budget_->take(amount)) return false;
  held_ += amount;
  return true;
}

void SharedBudget::Share::give_back(std::uint64_t amount) {
  // The amount is clamped to what is held, so a share never returns more than it took.
  amount = std::min(amount, held_);
  if (budget_ != nullptr && amount > 0) budget_->put_back(amount);
  held_ -= amount;
}

}  // namespace palvin
