/*
 * Tests governor_from, which turns a hardware thread count and an available-memory figure into
 * inference threads and crawl concurrency. The tests also cover the snapshot taken from injected
 * ServiceConfig probes and its JSON form.
 */
#include <gtest/gtest.h>

#include "settings/governor.hpp"

using palvin::governor_from;

TEST(Governor, InferenceThreadsByHardwareCount) {
  // The expected counts are the hardware count minus two, never below two; for example, 5 gives 3
  // and 8 gives 6. A count of 0 also gives 2.
  const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2},
                                                 {5, 3}, {8, 6}, {16, 14}};
  for (auto [n, want] : cases) EXPECT_EQ(governor_from(n, 0).inference_threads, want) << n;
}

TEST(Governor, CrawlConcurrencyAtTheTwoGibibyteBoundary) {
  // 2147483648 bytes is exactly 2 GiB and gives 4 crawl slots, while one byte less gives 2.
  EXPECT_EQ(governor_from(8, 2147483648ULL).crawl_concurrency, 4u);
  EXPECT_EQ(governor_from(8, 2147483647ULL).crawl_concurrency, 2u);
  EXPECT_EQ(governor_from(8, 0).crawl_concurrency, 2u);  // a failed query counts as 0
}

TEST(Governor, SnapshotUsesInjectedFiguresAndSerialises) {
  palvin::ServiceConfig s;
  s.hardware_threads = [] { return 8u; };
  s.available_memory = [] { return std::uint64_t{3} << 30; };
  EXPECT_EQ(palvin::serialize_governor_state(palvin::governor_snapshot(s)),
            R"({"mode":"Polite","status":"FullSpeed","inference_threads":6,"crawl_concurrency":4})");
}

TEST(Governor, ReadsAvailableMemoryOfThisMachine) { EXPECT_GT(palvin::system_available_memory(), 0u); }
