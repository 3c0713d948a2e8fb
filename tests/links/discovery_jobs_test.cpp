// Discovery job rows: the budget, start refusals, reading the newest job, cancellation,
// progress guards and failure recording.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "links/discovery_jobs.hpp"
#include "links_db.hpp"

namespace palvin::links {
namespace {

TEST(DiscoveryBudget, Clamp) {
  struct Case {
    std::optional<std::uint32_t> given;
    std::uint32_t want;
  };
  const Case cases[] = {{std::nullopt, 100}, {0u, 10}, {9u, 10}, {10u, 10}, {11u, 11},
                        {250u, 250},         {251u, 250}, {4'000'000'000u, 250}};
  for (const auto& c : cases) {
    EXPECT_EQ(discovery_budget(c.given), c.want) << (c.given ? std::to_string(*c.given) : "absent");
  }
}

class Jobs : public ::testing::Test {
 protected:
  db::DbState& db() { return h_.core().db(); }
  std::string row(std::int64_t id) {
    return testing::sql_text(db(), fmt::format("SELECT status || '|' || pages_scanned || '|' || sources_found || '|' || "
                                               "max_pages || '|' || COALESCE(detail, 'NULL') || '|' || "
                                               "(completed_at IS NOT NULL) FROM backlink_discoveries WHERE id = {}",
                                               id));
  }
  std::int64_t insert(std::int64_t target, std::uint32_t budget = 10) { return *insert_discovery(db(), target, budget); }
  testing::CoreHarness h_;
};

TEST_F(Jobs, StartRefusesBusySiteAndUnknownSite) {
  const auto a = testing::insert_target(db(), "https://a.example/");
  const auto b = testing::insert_target(db(), "https://b.example/");
  const auto first = insert_discovery(db(), a, 10);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(row(*first), "pending|0|0|10|NULL|0");
  EXPECT_EQ(insert_discovery(db(), a, 10).error(), AppError::crawl("Backlink discovery is already running for this site."));
  EXPECT_TRUE(insert_discovery(db(), b, 10).ok());
  testing::exec_sql(db(), fmt::format("UPDATE backlink_discoveries SET status = 'running' WHERE id = {}", *first));
  EXPECT_FALSE(insert_discovery(db(), a, 10).ok());
  for (const char* ended : {"done", "failed", "cancelled"}) {
    testing::exec_sql(db(), fmt::format("UPDATE backlink_discoveries SET status = '{}' WHERE target_id = {}", ended, a));
    EXPECT_TRUE(insert_discovery(db(), a, 10).ok()) << ended;
  }
  EXPECT_EQ(insert_discovery(db(), 999, 10).error(), AppError::audit_not_found());
  EXPECT_EQ(testing::sql_text(db(), "SELECT COUNT(*) FROM backlink_discoveries WHERE target_id = 999"), "0");
}

TEST_F(Jobs, CommandsThroughTheDispatcher) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const std::string args = fmt::format(R"({{"targetId":{}}})", t);
  EXPECT_EQ(testing::ok_json(h_, "get_backlink_discovery", args).dump(), "null");
  EXPECT_EQ(testing::error_raw(h_, "start_backlink_discovery", R"({"targetId":777})"), R"({"type":"AuditNotFound"})");
  // A job that is running keeps later starts out; the command answers the refusal as Crawl.
  const auto busy = insert(t, 10);
  testing::exec_sql(db(), fmt::format("UPDATE backlink_discoveries SET status = 'running' WHERE id = {}", busy));
  EXPECT_EQ(testing::error_raw(h_, "start_backlink_discovery", args),
            R"({"type":"Crawl","message":"Backlink discovery is already running for this site."})");
  EXPECT_EQ(testing::ok_json(h_, "cancel_backlink_discovery", fmt::format(R"({{"discoveryId":{}}})", busy)).dump(),
            "null");
  const auto d = testing::ok_json(h_, "get_backlink_discovery", args);
  EXPECT_EQ(d["id"], busy);
  EXPECT_EQ(d["status"], "Cancelled");
  EXPECT_EQ(d["detail"], "Cancelled by user.");
  EXPECT_FALSE(d["completed_at"].is_null());
  // The record's keys travel in their declared order.
  const std::string raw = h_.call("get_backlink_discovery", args).json;
  std::size_t at = 0;
  for (const char* key : {"id", "target_id", "status", "pages_scanned", "sources_found", "max_pages", "started_at",
                          "completed_at", "detail"}) {
    const auto found = raw.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << raw;
    at = found;
  }
}

TEST_F(Jobs, NewestJobAndLenientStatus) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const auto first = insert(t);
  testing::exec_sql(db(), fmt::format("UPDATE backlink_discoveries SET status = 'done' WHERE id = {}", first));
  const auto second = insert(t, 42);
  testing::exec_sql(db(), fmt::format("UPDATE backlink_discoveries SET status = 'paused', pages_scanned = 3, "
                                      "sources_found = 2 WHERE id = {}", second));
  auto d = get_backlink_discovery(db(), t);
  ASSERT_TRUE(d.ok() && d->has_value());
  const std::string json = discovery_json(**d);
  EXPECT_EQ(json.substr(0, json.find("\"started_at\"")),
            fmt::format(R"({{"id":{},"target_id":{},"status":"Pending","pages_scanned":3,"sources_found":2,"max_pages":42,)",
                        second, t));
  EXPECT_NE(json.find(R"("completed_at":null,"detail":null})"), std::string::npos) << json;
}

TEST_F(Jobs, CancelOnlyActiveJobsAndGuardsLaterWrites) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const auto id = insert(t);
  ASSERT_TRUE(update_discovery_progress(db(), id, 4, 1).ok());
  EXPECT_EQ(row(id), "running|4|1|10|NULL|0");
  ASSERT_TRUE(cancel_backlink_discovery(db(), id).ok());
  EXPECT_EQ(row(id), "cancelled|4|1|10|Cancelled by user.|1");
  // Every later write of the task is ignored.
  ASSERT_TRUE(update_discovery_progress(db(), id, 8, 2).ok());
  ASSERT_TRUE(complete_discovery(db(), id, 8, 2, "finished").ok());
  record_discovery_failure(db(), id, AppError::crawl("late"));
  EXPECT_EQ(row(id), "cancelled|4|1|10|Cancelled by user.|1");
  // Cancelling again, an ended job or an unknown id changes nothing.
  EXPECT_TRUE(cancel_backlink_discovery(db(), id).ok());
  EXPECT_TRUE(cancel_backlink_discovery(db(), 98765).ok());
  const auto done = insert(t);
  ASSERT_TRUE(complete_discovery(db(), done, 7, 3, "all good").ok());
  EXPECT_TRUE(cancel_backlink_discovery(db(), done).ok());
  EXPECT_EQ(row(done), "done|7|3|10|all good|1");
}

TEST_F(Jobs, TaskFailureStoresDisplayTextWithLineBreaksAsSpaces) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const auto id = insert(t);
  ASSERT_TRUE(update_discovery_progress(db(), id, 2, 1).ok());
  run_discovery_task(db(), id, t, 10, [](std::int64_t, std::int64_t, std::uint32_t) -> Status {
    return AppError::crawl("first\r\nsecond");
  });
  EXPECT_EQ(row(id), "failed|2|1|10|Crawl error: first  second|1");
  const auto other = insert(t);
  run_discovery_task(db(), other, t, 10, [](std::int64_t, std::int64_t, std::uint32_t) -> Status {
    return AppError::audit_not_found();
  });
  EXPECT_EQ(row(other), "failed|0|0|10|Audit not found|1");
}

TEST_F(Jobs, ATaskThatThrowsEndsFailedSoTheSiteCanStartAgain) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const auto id = insert(t);
  ASSERT_TRUE(update_discovery_progress(db(), id, 3, 0).ok());
  run_discovery_task(db(), id, t, 10, [](std::int64_t, std::int64_t, std::uint32_t) -> Status {
    throw std::bad_alloc();
  });
  EXPECT_EQ(row(id), "failed|3|0|10|Crawl error: Discovery stopped unexpectedly: std::bad_alloc|1");
}

TEST_F(Jobs, ANewJobOfTheSiteStartsOnlyAfterTheCancelledJobsTaskEnded) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  DiscoveryJobs jobs;
  std::atomic<bool> first_running{false};
  std::atomic<bool> release{false};
  std::atomic<bool> second_ran{false};
  {
    Runtime runtime(1);
    const auto first = start_backlink_discovery(
        db(), runtime, jobs, t, 10, [&](std::int64_t, std::int64_t, std::uint32_t, const crawler::CancelToken& cancel) {
          first_running = true;
          // A task that sees its cancel but needs a moment to end.
          while (!cancel.cancelled() || !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return Status{};
        });
    ASSERT_TRUE(first.ok());
    while (!first_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(cancel_backlink_discovery(db(), jobs, *first).ok());
    const auto second = start_backlink_discovery(db(), runtime, jobs, t, 10,
                                                 [&](std::int64_t, std::int64_t, std::uint32_t,
                                                     const crawler::CancelToken&) {
                                                   second_ran = true;
                                                   return Status{};
                                                 });
    ASSERT_TRUE(second.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_ran);
    release = true;
    runtime.wait_idle();
  }
  EXPECT_TRUE(second_ran);
}

TEST_F(Jobs, CountsDiscoveredRowsOfTheSite) {
  const auto t = testing::insert_target(db(), "https://a.example/");
  const auto u = testing::insert_target(db(), "https://u.example/");
  testing::exec_sql(db(), fmt::format("INSERT INTO backlinks (target_id, source_url, status, origin) VALUES "
                                      "({0}, 'https://x/', 'live', 'discovered'), ({0}, 'https://y/', 'missing', 'discovered'), "
                                      "({0}, 'https://z/', 'live', 'manual'), ({1}, 'https://x/', 'live', 'discovered')",
                                      t, u));
  EXPECT_EQ(*count_discovered_backlinks(db(), t), 2u);
  EXPECT_EQ(*count_discovered_backlinks(db(), 555), 0u);
}

TEST(DiscoveryJobsRegistry, ALaterJobOfTheSiteWaitsForTheEarlierTaskToEnd) {
  DiscoveryJobs jobs;
  const auto first = jobs.add(1, 7);
  const auto other_site = jobs.add(2, 8);
  const auto second = jobs.add(3, 7);
  jobs.wait_for_earlier(2, 8);  // no earlier job of site 8: returns at once
  std::atomic<bool> started{false};
  std::thread later([&] {
    jobs.wait_for_earlier(3, 7);
    started = true;
  });
  jobs.cancel(1);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(other_site.cancelled());
  EXPECT_FALSE(second.cancelled());
  // Cancelled, but its task has not ended yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(started);
  jobs.remove(1);
  later.join();
  EXPECT_TRUE(started);
  jobs.cancel_all();
  EXPECT_TRUE(other_site.cancelled() && second.cancelled());
}

}  // namespace
}  // namespace palvin::links
