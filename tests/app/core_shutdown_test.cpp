// Quitting and cancelling while a page's parse is held by the before_page_parse hook (work
// that no token can stop): the quit does not wait for it and marks the run interrupted, the
// cancel stores "cancelled", and once the parse is let go the run writes nothing over its
// ending. A quit leaves nothing more stored, nor does a cancel of a site crawl; a single-page
// audit cancelled during its analysis stores its page and stays cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/core.hpp"
#include "db/statuses.hpp"
#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"
#include "support/held_parses.hpp"

using namespace palvin;
using palvin::testing::CoreHarness;
using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using palvin::testing::HeldParses;

namespace {

std::string text_of(Core& core, const std::string& sql) {
  auto guard = core.db().lock();
  auto stmt = guard.conn().prepare(sql);
  if (!stmt.ok()) return "<error " + stmt.error().text() + ">";
  if (!stmt->step_row().ok()) return "<none>";
  return stmt->is_null(0) ? "NULL" : stmt->text(0);
}

enum class Stop { Quit, Cancel };

struct StopCase {
  const char* name;
  const char* mode;
  Stop stop;
  std::string status;  // stored once stopped, and still after the parse is let go
  const char* pages;   // the page rows stored in the end
};

class StopDuringParse : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringParse, TheRunKeepsItsEnding) {
  const StopCase& c = GetParam();
  FixtureServer site;
  site.set("/", FixtureResponse::html(
                    R"(<html><head><title>Home</title></head><body><a href="/a">A</a><a href="/b">B</a></body></html>)"));
  site.set("/a", FixtureResponse::html("<title>A</title><p>a</p>"));
  site.set("/b", FixtureResponse::html("<title>B</title><p>b</p>"));
  HeldParses held;  // outlives the core, whose tasks call it
  ServiceConfig services;
  services.before_page_parse = held.hook();
  services.crawl_concurrency = 1;
  CoreHarness h(services);

  const auto started = h.call("start_audit", fmt::format(R"({{"url":"{}","mode":{},"localApplicable":false}})",
                                                         site.url("/"), c.mode));
  ASSERT_TRUE(started.ok) << started.json;
  const std::string run = started.json;
  const std::string status_sql = "SELECT status FROM runs WHERE id = " + run;
  held.wait_for_first();

  if (c.stop == Stop::Quit) {
    // The held parse keeps its job running: the quit gives up waiting for it.
    EXPECT_FALSE(h.core().shutdown(std::chrono::milliseconds(50)));
  } else {
    ASSERT_TRUE(h.call("cancel_audit", R"({"runId":)" + run + "}").ok);
  }
  EXPECT_EQ(text_of(h.core(), status_sql), c.status);
  EXPECT_EQ(text_of(h.core(), "SELECT completed_at IS NOT NULL FROM runs WHERE id = " + run), "1");

  held.release();
  h.core().wait_idle();
  EXPECT_EQ(held.urls(), std::vector<std::string>{site.url("/")});
  EXPECT_EQ(text_of(h.core(), status_sql), c.status);
  EXPECT_EQ(text_of(h.core(), "SELECT COUNT(*) FROM pages"), c.pages);
  EXPECT_TRUE(h.core().shutdown(std::chrono::milliseconds(0)));
}

const std::string kInterrupted = db::run_failed_text(db::kInterruptedRunCause);

INSTANTIATE_TEST_SUITE_P(
    Cases, StopDuringParse,
    ::testing::Values(StopCase{"QuitSinglePage", R"("SingleUrl")", Stop::Quit, kInterrupted, "0"},
                      StopCase{"QuitSiteCrawl", R"({"SiteCrawl":{"max_pages":5}})", Stop::Quit, kInterrupted, "0"},
                      StopCase{"CancelSinglePage", R"("SingleUrl")", Stop::Cancel, "cancelled", "1"},
                      StopCase{"CancelSiteCrawl", R"({"SiteCrawl":{"max_pages":5}})", Stop::Cancel, "cancelled", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without work in flight the quit ends at once and leaves the runs as they are.
TEST(CoreShutdown, IdleCoreQuitsAtOnceAndLeavesEndedRuns) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("<title>Home</title><p>home</p>"));
  CoreHarness h;
  const auto started =
      h.call("start_audit", fmt::format(R"({{"url":"{}","mode":"SingleUrl","localApplicable":false}})", site.url("/")));
  ASSERT_TRUE(started.ok) << started.json;
  h.core().wait_idle();
  EXPECT_TRUE(h.core().shutdown(std::chrono::milliseconds(0)));
  EXPECT_EQ(text_of(h.core(), "SELECT status FROM runs WHERE id = " + started.json), "done");
}

}  // namespace
