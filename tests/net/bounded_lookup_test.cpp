// Bounded lookups: a slow resolver fails no lookup however many run at once; a resolver that
// never answers ends every lookup at its deadline or its cancel, and only the lookups left
// behind hold slots, each given back when its resolver answers (or never taken when its
// thread cannot start). Requests for a name whose lookup still runs wait for that one: one
// thread and at most one slot per name, whatever becomes of each request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// A thread starter that counts the threads it starts.
struct CountingStarter {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);

  ThreadStarter fn() const {
    return [started = started](std::function<void()> work) {
      started->fetch_add(1);
      std::thread(std::move(work)).detach();
    };
  }
};

// A resolver that gives no address, and another: plain functions, which lookups are shared by.
std::vector<IpAddress> no_address(const std::string&, std::uint16_t) { return {}; }
std::vector<IpAddress> no_address_either(const std::string&, std::uint16_t) { return {}; }

// Two requests share a lookup when their resolvers can be told to be one: the operating
// system's, one plain function, or copies of one SharedResolver; the name in any case and
// any port. The lookups' threads are kept, never run, so nothing is looked up.
TEST(BoundedLookup, RequestsShareALookupOnlyOfTheSameResolverAndName) {
  const HostResolver lambda = [](const std::string&, std::uint16_t) { return std::vector<IpAddress>{}; };
  const SharedResolver shared(lambda);
  struct Case {
    const char* why;
    HostResolver first;
    HostResolver second;
    std::string second_host;
    int threads;
  };
  const Case cases[] = {
      {"the operating system's, named or not", HostResolver{}, &resolve_with_system, "H1.Example", 1},
      {"one plain function", &no_address, &no_address, "H1.Example", 1},
      {"copies of one shared resolver", shared, shared, "H1.Example", 1},
      {"another name", shared, shared, "h2.example", 2},
      {"two plain functions", &no_address, &no_address_either, "h1.example", 2},
      {"two shared resolvers of one function", SharedResolver(lambda), SharedResolver(lambda), "h1.example", 2},
      {"a function object, which cannot be told from another", lambda, lambda, "h1.example", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TickingClock clock;
    const auto slots = std::make_shared<LookupSlots>(8);
    const auto parked = std::make_shared<std::vector<std::function<void()>>>();
    LookupBounds bounds = clock.bounds(1, slots);
    bounds.start_thread = [parked](std::function<void()> work) { parked->push_back(std::move(work)); };
    EXPECT_EQ(resolve_within(c.first, "h1.example", 443, bounds).end, End::TimedOut);
    bounds.deadline = clock.bounds(1, slots).deadline;
    EXPECT_EQ(resolve_within(c.second, c.second_host, 80, bounds).end, End::TimedOut);
    EXPECT_EQ(parked->size(), static_cast<std::size_t>(c.threads));
    EXPECT_EQ(slots->held(), static_cast<std::size_t>(c.threads));
  }
}

// The user's case: a name that hangs, asked for again and again. One thread, one resolver call
// and one slot, however many requests gave up on it; with every slot held a request for it
// still waits for it (not Busy), while a lookup of another name finds none. Once the resolver
// answers, the slot comes back, the lookup leaves the register, and the name is looked up anew.
TEST(BoundedLookup, ANameThatHangsHoldsOneThreadAndOneSlotWhoeverAsks) {
  HeldResolver held;
  const SharedResolver resolver(held.fn());
  TickingClock clock;
  CountingStarter threads;
  const auto slots = std::make_shared<LookupSlots>(1);
  const auto bounds = [&](int limit, std::function<bool()> cancelled = {}) {
    LookupBounds b = clock.bounds(limit, slots, std::move(cancelled));
    b.start_thread = threads.fn();
    return b;
  };
  EXPECT_EQ(resolve_within(resolver, "h1.example", 443, bounds(5)).end, End::TimedOut);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(resolve_within(resolver, "h1.example", 443, bounds(5)).end, End::TimedOut);
  EXPECT_EQ(resolve_within(resolver, "h1.example", 80, bounds(5, [] { return true; })).end, End::Cancelled);
  EXPECT_EQ(threads.started->load(), 1);
  EXPECT_EQ(slots->held(), 1u);
  EXPECT_EQ(slots->running(), 1u);
  const BoundedLookup other = resolve_within(resolver, "h2.example", 443, bounds(5));
  EXPECT_EQ(other.end, End::Busy);
  EXPECT_EQ(other.waiting, 1u);
  wait_until([&] { return held.started->load() == 1; });

  held.release->open();
  wait_until([&] { return slots->held() == 0 && slots->running() == 0; });
  clock.ticking->store(false);
  const BoundedLookup fresh = resolve_within(resolver, "h1.example", 443, bounds(5));
  EXPECT_EQ(fresh.end, End::Answered);
  EXPECT_EQ(fresh.addresses, std::vector<IpAddress>{kAnswer});
  EXPECT_EQ(held.started->load(), 2);
  EXPECT_EQ(threads.started->load(), 2);
  EXPECT_EQ(slots->running(), 0u);
}

// A request that finds the name's lookup running gets its answer when it comes within the
// request's limit, whether the request that started it still waits or gave up on it.
TEST(BoundedLookup, ARequestThatJoinsARunningLookupGetsItsAnswer) {
  for (const bool starter_gave_up : {false, true}) {
    SCOPED_TRACE(starter_gave_up ? "the starter gave up" : "the starter waits");
    HeldResolver held;
    const SharedResolver resolver(held.fn());
    CountingStarter threads;
    const auto slots = std::make_shared<LookupSlots>(8);
    const auto give_up = std::make_shared<std::atomic<bool>>(false);
    const auto joined = std::make_shared<std::atomic<bool>>(false);
    const auto bounds = [&](std::function<bool()> cancelled) {
      return LookupBounds{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1), std::move(cancelled),
                          slots, threads.fn()};
    };
    BoundedLookup first;
    std::thread starter([&] {
      first = resolve_within(resolver, "h1.example", 443, bounds([give_up] { return give_up->load(); }));
    });
    wait_until([&] { return held.started->load() == 1; });
    if (starter_gave_up) {
      give_up->store(true);
      starter.join();
      EXPECT_EQ(first.end, End::Cancelled);
      EXPECT_EQ(slots->held(), 1u);
    }
    BoundedLookup second;
    // The joiner's cancel is asked while it waits: only then does the resolver answer.
    std::thread joiner([&] {
      second = resolve_within(resolver, "h1.example", 443, bounds([joined] {
                                joined->store(true);
                                return false;
                              }));
    });
    wait_until([&] { return joined->load(); });
    held.release->open();
    joiner.join();
    if (!starter_gave_up) {
      starter.join();
      EXPECT_EQ(first.end, End::Answered);
      EXPECT_EQ(first.addresses, std::vector<IpAddress>{kAnswer});
    }
    EXPECT_EQ(second.end, End::Answered);
    EXPECT_EQ(second.addresses, std::vector<IpAddress>{kAnswer});
    EXPECT_EQ(held.started->load(), 1);
    EXPECT_EQ(threads.started->load(), 1);
    wait_until([&] { return slots->held() == 0 && slots->running() == 0; });
  }
}

// A request that joined a running lookup and ends first, at its limit or its cancel, takes no
// slot: the lookup takes one only once the request that still waited for it gives up too.
TEST(BoundedLookup, AJoinerThatEndsFirstTakesNoSlot) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "the joiner's cancel" : "the joiner's limit");
    HeldResolver held;
    const SharedResolver resolver(held.fn());
    const auto slots = std::make_shared<LookupSlots>(8);
    const auto give_up = std::make_shared<std::atomic<bool>>(false);
    BoundedLookup first;
    std::thread starter([&] {
      const LookupBounds bounds{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1),
                                [give_up] { return give_up->load(); }, slots, {}};
      first = resolve_within(resolver, "h1.example", 443, bounds);
    });
    wait_until([&] { return held.started->load() == 1; });
    TickingClock clock;
    const LookupBounds joiner = cancel ? clock.bounds(3600, slots, [] { return true; }) : clock.bounds(5, slots);
    EXPECT_EQ(resolve_within(resolver, "h1.example", 443, joiner).end, cancel ? End::Cancelled : End::TimedOut);
    EXPECT_EQ(slots->held(), 0u);
    EXPECT_EQ(slots->running(), 1u);
    give_up->store(true);
    starter.join();
    EXPECT_EQ(first.end, End::Cancelled);
    EXPECT_EQ(slots->held(), 1u);
    EXPECT_EQ(held.started->load(), 1);
    held.release->open();
    wait_until([&] { return slots->held() == 0 && slots->running() == 0; });
  }
}

// A lookup whose thread cannot start ends every request that joined it meanwhile Unstarted,
// leaves the register and holds no slot; the name is then looked up anew.
TEST(BoundedLookup, ALookupWhoseThreadCannotStartEndsItsJoinersToo) {
  HeldResolver held;
  const SharedResolver resolver(held.fn());
  const auto slots = std::make_shared<LookupSlots>(1);
  testing::Gate fail;
  LookupBounds failing{[] { return Clock::now(); }, Clock::now() + std::chrono::hours(1), {}, slots,
                       [failed = fail.opened()](std::function<void()>) {
                         failed.wait();
                         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                       }};
  BoundedLookup first;
  std::thread starter([&] { first = resolve_within(resolver, "h1.example", 443, failing); });
  wait_until([&] { return slots->running() == 1; });
  BoundedLookup waiting;
  const auto joined = std::make_shared<std::atomic<bool>>(false);
  LookupBounds joining = failing;
  joining.cancelled = [joined] {
    joined->store(true);
    return false;
  };
  std::thread joiner([&] { waiting = resolve_within(resolver, "h1.example", 443, joining); });
  wait_until([&] { return joined->load(); });
  // A third request gives up on it meanwhile, while the others wait: it takes no slot.
  TickingClock clock;
  EXPECT_EQ(resolve_within(resolver, "h1.example", 443, clock.bounds(5, slots)).end, End::TimedOut);
  EXPECT_EQ(slots->held(), 0u);
  fail.open();
  starter.join();
  joiner.join();
  EXPECT_EQ(first.end, End::Unstarted);
  EXPECT_EQ(waiting.end, End::Unstarted);
  EXPECT_EQ(slots->held(), 0u);
  EXPECT_EQ(slots->running(), 0u);
  EXPECT_EQ(held.started->load(), 0);
  clock.ticking->store(false);
  held.release->open();
  EXPECT_EQ(resolve_within(resolver, "h1.example", 443, clock.bounds(5, slots)).end, End::Answered);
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
