// One budget drawn on by several shares at once: what a share can take at the limit and one
// past it, a share's own cap, and every byte coming back when a share goes, is moved from or
// is unwound by an exception.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/shared_budget.hpp"

namespace palvin {
namespace {

TEST(SharedBudget, TakesAtTheLimitAndRefusesOnePast) {
  struct Case {
    const char* why;
    std::uint64_t limit, cap, first, second;
    bool first_ok, second_ok;
  };
  const std::vector<Case> cases = {
      {"the whole budget in two takes", 100, 100, 60, 40, true, true},
      {"one past the budget: the second take fails whole", 100, 100, 60, 41, true, false},
      {"one past the budget in one take", 100, 200, 101, 0, false, true},
      {"at the share's cap", 100, 50, 30, 20, true, true},
      {"one past the share's cap, though the budget has it", 100, 50, 30, 21, true, false},
  };
  for (const auto& c : cases) {
    SharedBudget budget(c.limit);
    SharedBudget::Share share(budget, c.cap);
    EXPECT_EQ(share.take(c.first), c.first_ok) << c.why;
    EXPECT_EQ(share.take(c.second), c.second_ok) << c.why;
    const std::uint64_t want = (c.first_ok ? c.first : 0) + (c.second_ok ? c.second : 0);
    EXPECT_EQ(share.held(), want) << c.why;
    EXPECT_EQ(budget.held(), want) << c.why;  // a refused take holds nothing
  }
}

// Two holders draw on one budget: the second sees what the first holds, and gets it once
// the first has given it back, whether the first ended normally or by an exception.
TEST(SharedBudget, SharesSeeEachOtherAndGiveBackWhenTheyGo) {
  SharedBudget budget(100);
  SharedBudget::Share second(budget);
  {
    SharedBudget::Share first(budget);
    ASSERT_TRUE(first.take(70));
    EXPECT_FALSE(second.take(31));
    EXPECT_TRUE(second.take(30));
    EXPECT_EQ(budget.held(), 100u);
  }
  EXPECT_EQ(budget.held(), 30u);
  try {
    SharedBudget::Share failing(budget);
    ASSERT_TRUE(failing.take(70));
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(budget.held(), 30u);
  second.release();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_TRUE(second.take(100));
}

TEST(SharedBudget, AMovedShareGivesBackOnce) {
  SharedBudget budget(100);
  SharedBudget::Share a(budget);
  ASSERT_TRUE(a.take(40));
  SharedBudget::Share b(std::move(a));
  EXPECT_EQ(b.held(), 40u);
  EXPECT_FALSE(a.take(1));  // a moved-from share draws on nothing
  SharedBudget::Share c(budget);
  ASSERT_TRUE(c.take(10));
  c = std::move(b);  // c's own 10 go back, b's 40 move over
  EXPECT_EQ(budget.held(), 40u);
  SharedBudget::Share none;
  EXPECT_FALSE(none.take(1));
  { SharedBudget::Share gone(std::move(c)); }
  EXPECT_EQ(budget.held(), 0u);
}

// Many holders taking and giving back at once never hold more than the limit in total.
TEST(SharedBudget, ConcurrentTakesStayWithinTheLimit) {
  SharedBudget budget(1'000);
  std::vector<std::thread> holders;
  std::atomic<bool> over{false};
  for (int t = 0; t < 8; ++t) {
    holders.emplace_back([&] {
      for (int round = 0; round < 2'000; ++round) {
        SharedBudget::Share share(budget);
        while (share.take(7)) {
          if (budget.held() > budget.limit()) over = true;
        }
      }
    });
  }
  for (auto& h : holders) h.join();
  EXPECT_FALSE(over);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace palvin
