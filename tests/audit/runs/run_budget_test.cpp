// The runs in flight draw their stored link addresses from one budget of the process: a run
// holds its part while it runs and gives all of it back when it ends, whether it is stored,
// fails while storing or is cancelled.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audit/runs/site_audit.hpp"
#include "db/db_state.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace palvin::audit {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

constexpr int kPages = 5;

std::string page(int i) {
  std::string body = fmt::format("<!doctype html><html lang=\"en\"><head><title>Page {}</title></head><body>", i);
  for (int k = 0; k < kPages; ++k) body += fmt::format("<a href=\"/p{}\">page {}</a> ", k, k);
  for (int k = 0; k < 20; ++k) body += fmt::format("<a href=\"https://elsewhere.test/{}/{}\">ref</a> ", i, k);
  return body + "</body></html>";
}

enum class End { Stored, StoreFails, Cancelled };

struct Case {
  const char* why;
  End end;
  bool ok;  // what run_site_audit returns
};

class RunBudget : public ::testing::TestWithParam<Case> {};

TEST_P(RunBudget, ARunGivesItsLinkBytesBackWhenItEnds) {
  const Case& c = GetParam();
  testing::TempDir dir;
  auto db = db::open_database(dir.path());
  ASSERT_TRUE(db.ok());
  LiveRuns live;
  ServiceConfig services;
  services.crawl_concurrency = 1;
  // The clock jumps over every pacing pause.
  auto skipped = std::make_shared<std::atomic<long long>>(0);
  services.now = [skipped] { return ServiceConfig::Clock::now() + std::chrono::nanoseconds(skipped->load()); };
  services.sleep = [skipped](std::chrono::milliseconds d) { *skipped += std::chrono::nanoseconds(d).count(); };
  AuditContext ctx{**db, services, live};

  FixtureServer site;
  std::atomic<std::uint64_t> held_meanwhile{0};
  for (int i = 0; i < kPages; ++i) {
    site.set_handler(fmt::format("/p{}", i), [&, i](const testing::ReceivedRequest&) {
      if (i == kPages - 1) {
        held_meanwhile = live.link_budget().held();
        if (c.end == End::Cancelled) live.cancel(1);
      }
      return FixtureResponse::html(page(i));
    });
  }
  site.set("/", FixtureResponse::html(page(0)));
  {
    auto g = (*db)->lock();
    ASSERT_TRUE(g.conn()
                    .exec(fmt::format("INSERT INTO targets (root_url) VALUES ('{}'); INSERT INTO runs (target_id, "
                                      "mode, status) VALUES (1, '\"SingleUrl\"', 'pending')",
                                      site.url("/")))
                    .ok());
    if (c.end == End::StoreFails) {
      ASSERT_TRUE(g.conn()
                      .exec("CREATE TRIGGER refuse_links BEFORE INSERT ON page_links "
                            "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END")
                      .ok());
    }
  }
  const auto entry = live.add(1);
  const Status st = run_site_audit(ctx, *url::parse(site.url("/")), 1, kPages + 1, false);
  EXPECT_EQ(st.ok(), c.ok) << c.why;
  // The pages before the last one were kept while the run went on.
  EXPECT_GT(held_meanwhile.load(), 0u) << c.why;
  EXPECT_EQ(live.link_budget().held(), 0u) << c.why;
  auto g = (*db)->lock();
  auto q = g.conn().prepare("SELECT status FROM runs WHERE id = 1");
  ASSERT_TRUE(q.ok() && *q->step());
  EXPECT_EQ(q->text(0) == "done", c.end == End::Stored) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Ends, RunBudget,
                         ::testing::Values(Case{"stored", End::Stored, true},
                                           Case{"the store fails", End::StoreFails, false},
                                           Case{"cancelled", End::Cancelled, true}),
                         [](const auto& info) {
                           return std::string(info.param.end == End::Stored       ? "Stored"
                                              : info.param.end == End::StoreFails ? "StoreFails"
                                                                                  : "Cancelled");
                         });

}  // namespace
}  // namespace palvin::audit
