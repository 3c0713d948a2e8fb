// The HTTP client's handle pool and its use of the injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "net/http_client.hpp"
#include "net/http_client_detail.hpp"
#include "support/fixture_server.hpp"

namespace palvin::net {
namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using namespace std::chrono_literals;
using Clock = ServiceConfig::Clock;

// The lease is destroyed while the exception unwinds out of the try block, so only its destructor
// can put the handle back; with a limit of 4 the pool keeps it idle instead of freeing it.
TEST(HandlePool, ALeaseLeftByAnExceptionGivesItsHandleBack) {
  detail::HandlePool pool(4);
  CURL* leased = nullptr;
  try {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    leased = lease.get();
    throw std::runtime_error("failure while the handle is out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.idle_count(), 1u);
  auto again = pool.acquire();
  EXPECT_EQ(again.get(), leased);  // reused, not a new handle
  EXPECT_EQ(pool.idle_count(), 0u);
}

TEST(HandlePool, KeepsAtMostItsLimitAndMovesLeases) {
  detail::HandlePool pool(2);
  {
    std::vector<detail::HandlePool::Lease> leases;
    // Nothing is idle yet, so each of the three acquires makes a new handle even though the limit
    // is 2: the limit caps idle handles, not leased ones.
    for (int i = 0; i < 3; ++i) leases.push_back(pool.acquire());
    EXPECT_EQ(pool.idle_count(), 0u);
    detail::HandlePool::Lease moved = std::move(leases[0]);
    EXPECT_FALSE(leases[0]);
    EXPECT_TRUE(moved);
    // The new lease is acquired first (a fourth handle, since none is idle), then the assignment
    // releases the handle that moved held, leaving one idle.
    moved = pool.acquire();  // the handle it held goes back
    EXPECT_EQ(pool.idle_count(), 1u);
  }
  // At scope exit, moved, leases[1] and leases[2] return their handles, the emptied leases[0]
  // returns nothing, and any idle handle past the limit is freed.
  EXPECT_EQ(pool.idle_count(), 2u);  // four handles given back, two kept
}

// A clock the test moves by hand.
struct ManualClock {
  // Atomic because the fixture server's handlers add to it while the client reads it through fn().
  std::atomic<std::int64_t> ms{1'000'000};
  std::function<Clock::time_point()> fn() {
    // The lambda keeps this, so the ManualClock must outlive any client given it; the loop below
    // declares the clock before the client so that it is destroyed after it.
    return [this] { return Clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

HttpClientHandle make_client(std::chrono::milliseconds timeout,
                             std::function<Clock::time_point()> now) {
  HttpClientOptions options;
  options.user_agent = "dudezodavar/0.1";
  options.timeout = timeout;
  options.now = std::move(now);
  auto client = build_http_client(std::move(options));
  EXPECT_TRUE(client.ok());
  return *client;
}

TEST(HttpClient, AnExceptionDuringARequestReturnsTheHandleToThePool) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("<p>hi</p>"));
  // The clock fails once the server has answered: while the handle is out.
  std::atomic<bool> fail{true};
  auto client = make_client(5s, [&] {
    // The throw waits for a hit on "/", so it happens inside get while the handle is leased, not
    // before the request starts.
    if (fail && site.hits("/") > 0) throw std::runtime_error("clock failure");
    return Clock::now();
  });
  EXPECT_THROW(client->get(site.url("/")), std::runtime_error);
  EXPECT_EQ(client->idle_handles(), 1u);

  fail = false;
  const auto result = client->get(site.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).body, "<p>hi</p>");
  EXPECT_EQ(client->idle_handles(), 1u);  // the same handle served the second request
}

TEST(HttpClient, TheTimeLimitRunsOnTheInjectedClock) {
  // Each hop of /a -> /b -> /c takes three seconds of the test's clock and no real time.
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool reaches_end;
  };
  // Each handler adds 3000 ms, so the clock reads 6000 ms past its start once /b has answered:
  // 6000 exceeds 5 s, ending the request before /c, and fits under 7 s, letting /c be fetched.
  const Case cases[] = {
      {"limit struck after the second hop", 5s, false},
      {"limit leaves room for every hop", 7s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    FixtureServer site;
    site.set_handler("/a", [&](const auto&) {
      clock.ms += 3000;
      return FixtureResponse::redirect("/b");
    });
    site.set_handler("/b", [&](const auto&) {
      clock.ms += 3000;
      return FixtureResponse::redirect("/c");
    });
    site.set("/c", FixtureResponse::html("end"));
    auto client = make_client(c.timeout, clock.fn());
    const auto result = client->get(site.url("/a"));
    EXPECT_EQ(site.hits("/b"), 1u);
    if (c.reaches_end) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
      const auto& response = std::get<HttpResponse>(result);
      EXPECT_EQ(response.body, "end");
      EXPECT_EQ(response.redirect_count, 2u);
      // The elapsed time comes from the test's clock, so it is exactly the two hops' 6000 ms.
      EXPECT_EQ(response.elapsed_ms, 6000u);
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
      EXPECT_EQ(std::get<HttpFailure>(result).kind, HttpFailureKind::Timeout);
      EXPECT_EQ(site.hits("/c"), 0u);
    }
  }
}

}  // namespace
}  // namespace palvin::net
