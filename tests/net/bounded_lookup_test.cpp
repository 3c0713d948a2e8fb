// Bounded lookups: a slow resolver fails no lookup however many run at once; a resolver that
// never answers ends every lookup at its deadline or its cancel, and only the lookups left
// behind hold slots, each given back when its resolver answers (or never taken when its
// thread cannot start).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/resolve.hpp"
#include "support/gate.hpp"

namespace palvin::net {
namespace {

using Clock = std::chrono::steady_clock;
using End = BoundedLookup::End;

const IpAddress kAnswer = IpAddress::v4_of(203, 0, 113, 7);

// A resolver that counts its lookups and holds each until `release` opens; what it holds is
// shared, so that a lookup left behind finds it still there after the test.
struct HeldResolver {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<testing::Gate> release = std::make_shared<testing::Gate>();
  ~HeldResolver() { release->open(); }

  HostResolver fn() const {
    return [started = started, released = release->opened()](const std::string&, std::uint16_t) {
      started->fetch_add(1);
      released.wait();
      return std::vector<IpAddress>{kAnswer};
    };
  }
};

// A clock that moves a second at every look while `ticking`, so that a lookup's deadline
// passes after a few looks; still otherwise.
struct TickingClock {
  std::shared_ptr<std::atomic<int>> seconds = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> ticking = std::make_shared<std::atomic<bool>>(true);
  Clock::time_point origin = Clock::now();

  std::function<Clock::time_point()> fn() const {
    return [seconds = seconds, ticking = ticking, origin = origin] {
      return origin + std::chrono::seconds(ticking->load() ? seconds->fetch_add(1) : seconds->load());
    };
  }
  // Bounds whose deadline is `limit` seconds from now on this clock.
  LookupBounds bounds(int limit, std::shared_ptr<LookupSlots> slots, std::function<bool()> cancelled = {}) const {
    return LookupBounds{fn(), origin + std::chrono::seconds(seconds->load() + limit), std::move(cancelled),
                        std::move(slots), {}};
  }
};

void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(BoundedLookup, ASlowResolverFailsNoLookupWhateverRunsAtOnce) {
  HeldResolver resolver;
  const auto slots = std::make_shared<LookupSlots>(2);
  constexpr int kLookups = 6;
  std::vector<BoundedLookup> results(kLookups);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLookups; ++i) {
    threads.emplace_back([&, i] {
      const LookupBounds bounds{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1), {}, slots, {}};
      results[i] = resolve_within(resolver.fn(), "c" + std::to_string(i) + ".slow.test", 443, bounds);
    });
  }
  // Every lookup is at the resolver at once, three times the slots, and none holds a slot.
  wait_until([&] { return resolver.started->load() == kLookups; });
  EXPECT_EQ(slots->held(), 0u);
  resolver.release->open();
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.end, End::Answered);
    EXPECT_EQ(r.addresses, std::vector<IpAddress>{kAnswer});
  }
  EXPECT_EQ(slots->held(), 0u);
}

TEST(BoundedLookup, OnlyLookupsLeftBehindHoldSlotsUntilTheirResolverAnswers) {
  HeldResolver resolver;
  TickingClock clock;
  const auto slots = std::make_shared<LookupSlots>(2);
  // A resolver that never answers: each lookup ends at its deadline and is left behind.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, clock.bounds(5, slots)).end, End::TimedOut);
  }
  EXPECT_EQ(slots->held(), 2u);
  // Every slot held: the next lookup waits within its deadline, then ends Busy, unstarted,
  // saying how many lookups held them.
  const BoundedLookup busy = resolve_within(resolver.fn(), "h1.example", 443, clock.bounds(5, slots));
  EXPECT_EQ(busy.end, End::Busy);
  EXPECT_EQ(busy.waiting, 2u);
  EXPECT_EQ(resolver.started->load(), 2);
  // A cancel ends the wait for a slot at once.
  const auto cancelled = [] { return true; };
  EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, clock.bounds(5, slots, cancelled)).end, End::Cancelled);

  // A lookup waiting for a slot goes on when the resolver answers and the slots come back.
  clock.ticking->store(false);
  BoundedLookup waited;
  std::thread waiting([&] { waited = resolve_within(resolver.fn(), "h1.example", 443, clock.bounds(5, slots)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(resolver.started->load(), 2);
  resolver.release->open();
  waiting.join();
  EXPECT_EQ(waited.end, End::Answered);
  EXPECT_EQ(waited.addresses, std::vector<IpAddress>{kAnswer});
  wait_until([&] { return slots->held() == 0; });
}

// Lookups at work when the last slot is taken are left behind past the limit; a lookup that
// then finds no slot says how many are waiting, not how many slots there are.
TEST(BoundedLookup, ABusyLookupCountsEveryLookupLeftBehind) {
  HeldResolver resolver;
  const auto slots = std::make_shared<LookupSlots>(2);
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  constexpr int kLookups = 5;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLookups; ++i) {
    threads.emplace_back([&] {
      const LookupBounds bounds{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1),
                                [cancel] { return cancel->load(); }, slots, {}};
      EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, bounds).end, End::Cancelled);
    });
  }
  wait_until([&] { return resolver.started->load() == kLookups; });
  cancel->store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(slots->held(), 5u);
  TickingClock clock;
  const BoundedLookup busy = resolve_within(resolver.fn(), "h2.example", 443, clock.bounds(5, slots));
  EXPECT_EQ(busy.end, End::Busy);
  EXPECT_EQ(busy.waiting, 5u);
  EXPECT_EQ(unanswered_lookup_text(busy.end, "h2.example", std::chrono::seconds(30), busy.waiting),
            "The name h2.example could not be looked up within 30 seconds: 5 earlier lookups are still waiting for "
            "the resolver.");
  resolver.release->open();
  wait_until([&] { return slots->held() == 0; });
}

TEST(BoundedLookup, ACancelEndsTheLookupAtOnceAndLeavesItBehind) {
  HeldResolver resolver;
  const auto slots = std::make_shared<LookupSlots>(8);
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    wait_until([&] { return resolver.started->load() == 1; });
    cancel->store(true);
  });
  const LookupBounds bounds{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1),
                            [cancel] { return cancel->load(); }, slots, {}};
  EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, bounds).end, End::Cancelled);
  canceller.join();
  EXPECT_EQ(slots->held(), 1u);
  resolver.release->open();
  wait_until([&] { return slots->held() == 0; });
}

TEST(BoundedLookup, AThreadThatCannotStartHoldsNoSlot) {
  HeldResolver resolver;
  TickingClock clock;
  const auto slots = std::make_shared<LookupSlots>(1);
  LookupBounds bounds = clock.bounds(5, slots);
  bounds.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, bounds).end, End::Unstarted);
  EXPECT_EQ(slots->held(), 0u);
  bounds.start_thread = [](std::function<void()>) { throw std::bad_alloc(); };
  EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, bounds).end, End::Unstarted);
  EXPECT_EQ(slots->held(), 0u);
  EXPECT_EQ(resolver.started->load(), 0);
  // The one slot is still there for a lookup that starts.
  clock.ticking->store(false);
  resolver.release->open();
  EXPECT_EQ(resolve_within(resolver.fn(), "h1.example", 443, clock.bounds(5, slots)).end, End::Answered);
}

TEST(BoundedLookup, TextsSayWhichNameAndWhy) {
  EXPECT_EQ(unanswered_lookup_text(End::TimedOut, "h1.example", std::chrono::seconds(30), 8),
            "The name h1.example could not be looked up within 30 seconds.");
  EXPECT_EQ(unanswered_lookup_text(End::Busy, "c7.slow.test", std::chrono::milliseconds(1500), 20),
            "The name c7.slow.test could not be looked up within 1500 milliseconds: 20 earlier lookups are still "
            "waiting for the resolver.");
  EXPECT_EQ(unanswered_lookup_text(End::Busy, "c7.slow.test", std::chrono::seconds(30), 1),
            "The name c7.slow.test could not be looked up within 30 seconds: 1 earlier lookup is still waiting for "
            "the resolver.");
  EXPECT_EQ(unanswered_lookup_text(End::Unstarted, "h1.example", std::chrono::seconds(1), 8),
            "The name h1.example could not be looked up: no thread could be started for it.");
  EXPECT_EQ(duration_words(std::chrono::seconds(1)), "1 second");
}

}  // namespace
}  // namespace palvin::net
