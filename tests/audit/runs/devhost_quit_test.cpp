// SIGTERM to `devhost serve` while an audit is held right before a page's parse by
// --hold-page-parse (a wait that no token can end): the process ends within the bound and
// its run is stored as interrupted, by the quit itself, never as done.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "db/statuses.hpp"
#include "support/devhost_serve_process.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace palvin {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

// The quit's limit is 3 s and the core waits 1 s; this bound only catches a process that
// waits for the held parse, which never ends.
constexpr std::chrono::milliseconds kQuitBound{10'000};

struct QuitCase {
  const char* name;
  const char* mode;
};

class DevhostQuitDuringParse : public ::testing::TestWithParam<QuitCase> {};

TEST_P(DevhostQuitDuringParse, EndsInTimeAndStoresTheRunInterrupted) {
  testing::TempDir dir;
  FixtureServer site("127.0.0.1");
  site.set("/", FixtureResponse::html(R"(<html><head><title>Home</title></head><body><a href="/a">A</a></body></html>)"));
  site.set("/a", FixtureResponse::html("<p>a</p>"));
  {
    testing::DevhostServeProcess serve(PALVIN_DEVHOST, dir.path(), {"--hold-page-parse"});
    ASSERT_GT(serve.port(), 0);
    httplib::Client client("127.0.0.1", serve.port());
    const auto started = client.Post(
        "/__ipc/start_audit", fmt::format(R"({{"url":"{}","mode":{}}})", site.url("/"), GetParam().mode),
        "application/json");
    ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
    EXPECT_EQ(serve.read_line_starting("PARSE_HELD "), "PARSE_HELD " + site.url("/"));

    const auto status = serve.stop_within(kQuitBound);
    ASSERT_TRUE(status.has_value()) << "the dev host was still running after the bound";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }

  // Read as the quit left it, before any start-up recovery could mark the run.
  auto conn = db::Connection::open(dir.path() / db::kDatabaseFileName);
  ASSERT_TRUE(conn.ok()) << conn.error().display();
  auto stmt = conn->prepare("SELECT status, completed_at IS NOT NULL, (SELECT COUNT(*) FROM pages) FROM runs");
  ASSERT_TRUE(stmt.ok()) << stmt.error().display();
  ASSERT_TRUE(stmt->step_row().ok());
  EXPECT_EQ(stmt->text(0), db::run_failed_text(db::kInterruptedRunCause));
  EXPECT_EQ(stmt->int64(1), 1);
  EXPECT_EQ(stmt->int64(2), 0);
  EXPECT_FALSE(*stmt->step());  // one run
}

INSTANTIATE_TEST_SUITE_P(Modes, DevhostQuitDuringParse,
                         ::testing::Values(QuitCase{"SingleUrl", R"("SingleUrl")"},
                                           QuitCase{"SiteCrawl", R"({"SiteCrawl":{"max_pages":5}})"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace palvin
