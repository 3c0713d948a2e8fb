// The runs in flight draw their stored link addresses beyond a part of their own from one
// budget of the process: a run holds what it drew while it runs and gives all of it back when
// it ends, whether it is stored, fails while storing or is cancelled; a link-heavy run that
// holds all of it leaves an ordinary run beside it what that run stores alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audit/runs/site_audit.hpp"
#include "db/db_state.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"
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

// A clock that jumps over every pacing pause.
ServiceConfig skipping_services() {
  ServiceConfig services;
  services.crawl_concurrency = 1;
  auto skipped = std::make_shared<std::atomic<long long>>(0);
  services.now = [skipped] { return ServiceConfig::Clock::now() + std::chrono::nanoseconds(skipped->load()); };
  services.sleep = [skipped](std::chrono::milliseconds d) { *skipped += std::chrono::nanoseconds(d).count(); };
  return services;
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
  // No part of its own: every link address of the run is drawn from the process budget.
  LiveRuns live(kMaxProcessLinkBytes, crawler::kSharedParallelFetches, 0);
  const ServiceConfig services = skipping_services();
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

// The stored rows of a run that do not depend on timing (response times and the scores that
// read them), one text per row.
std::vector<std::string> run_rows(db::DbState& db, std::int64_t run_id) {
  const char* queries[] = {
      "SELECT url, requested_url, status_code, fetch_error, canonical_url, content_type, depth, in_sitemap, "
      "indexable, internal_authority, internal_links, external_links, unique_internal_links, unique_external_links "
      "FROM pages WHERE run_id = ?1 ORDER BY url",
      "SELECT p.url, l.to_url, l.link_type FROM page_links l JOIN pages p ON p.id = l.page_id WHERE l.run_id = ?1 "
      "ORDER BY p.url, l.link_type, l.to_url",
      "SELECT p.url, f.category, f.severity, f.code, f.title, f.detail, f.recommendation, f.evidence "
      "FROM findings f LEFT JOIN pages p ON p.id = f.page_id WHERE f.run_id = ?1 ORDER BY p.url, f.code, f.id",
  };
  std::vector<std::string> rows;
  auto g = db.lock();
  for (const char* sql : queries) {
    auto q = g.conn().prepare(sql);
    EXPECT_TRUE(q.ok()) << sql;
    if (!q.ok()) break;
    q->bind(1, run_id);
    while (*q->step()) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(q->raw()); ++c) row += (q->is_null(c) ? "NULL" : q->text(c)) + "|";
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// A link-heavy run holds all of the process budget (its first page alone passes its own part
// and the whole shared budget) while an ordinary run of another site goes from start to end:
// the ordinary run stores every link, and the same rows and findings as when it ran alone.
TEST(RunLinkBudget, AnOrdinaryRunBesideALinkHeavyOneStoresWhatItStoresAlone) {
  constexpr std::uint64_t kShared = 4'096;
  constexpr std::uint64_t kOwn = 8'192;  // the ordinary site stores about 4,000 bytes
  testing::TempDir dir;
  auto db = db::open_database(dir.path());
  ASSERT_TRUE(db.ok());
  LiveRuns live(kShared, crawler::kSharedParallelFetches, kOwn);
  const ServiceConfig services = skipping_services();
  AuditContext ctx{**db, services, live};

  FixtureServer ordinary;
  ordinary.set("/", FixtureResponse::html(page(0)));
  for (int i = 0; i < kPages; ++i) ordinary.set(fmt::format("/p{}", i), FixtureResponse::html(page(i)));

  // 100 addresses of 200 bytes on the start page; the next page is held until the test ends.
  FixtureServer heavy;
  std::string heavy_home = "<!doctype html><html lang=\"en\"><head><title>Heavy</title></head><body>"
                           "<a href=\"/next\">next</a>";
  for (int k = 0; k < 100; ++k) {
    std::string target = fmt::format("https://cdn.heavy.test/{}/", k);
    target.append(200 - target.size(), 'q');
    heavy_home += fmt::format("<a href=\"{}\">x</a>", target);
  }
  heavy.set("/", FixtureResponse::html(heavy_home + "</body></html>"));
  std::promise<void> heavy_waits;
  auto heavy_waiting = heavy_waits.get_future();
  {
    auto g = (*db)->lock();
    ASSERT_TRUE(g.conn()
                    .exec(fmt::format("INSERT INTO targets (root_url) VALUES ('{}'), ('{}'); "
                                      "INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', "
                                      "'pending'), (2, '\"SingleUrl\"', 'pending'), (1, '\"SingleUrl\"', 'pending')",
                                      ordinary.url("/"), heavy.url("/")))
                    .ok());
  }

  // Run 1: the ordinary site alone.
  {
    const auto entry = live.add(1);
    ASSERT_TRUE(run_site_audit(ctx, *url::parse(ordinary.url("/")), 1, kPages + 1, false).ok());
  }
  const std::vector<std::string> alone = run_rows(**db, 1);

  std::future<Status> heavy_run;
  testing::Gate release;  // goes first: the held page answers, then the heavy run ends
  heavy.set_handler("/next", [&heavy_waits, opened = release.opened()](const testing::ReceivedRequest&) {
    heavy_waits.set_value();
    opened.wait();
    return FixtureResponse::html("<!doctype html><title>Next</title>");
  });
  heavy_run = std::async(std::launch::async, [&] {
    const auto entry = live.add(2);
    return run_site_audit(ctx, *url::parse(heavy.url("/")), 2, 10, false);
  });
  ASSERT_EQ(heavy_waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // What is left of the shared budget holds none of the heavy page's 200-byte addresses.
  const std::uint64_t heavy_holds = live.link_budget().held();
  EXPECT_GT(heavy_holds + 200, kShared);

  // Run 3: the ordinary site again, while the heavy run holds the shared budget.
  {
    const auto entry = live.add(3);
    ASSERT_TRUE(run_site_audit(ctx, *url::parse(ordinary.url("/")), 3, kPages + 1, false).ok());
  }
  EXPECT_EQ(live.link_budget().held(), heavy_holds);
  release.open();
  ASSERT_TRUE(heavy_run.get().ok());
  EXPECT_EQ(live.link_budget().held(), 0u);

  const std::vector<std::string> beside = run_rows(**db, 3);
  EXPECT_EQ(beside, alone);
  const auto has = [](const std::vector<std::string>& rows, std::string_view text) {
    for (const auto& r : rows) {
      if (r.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(alone, "https://elsewhere.test/0/19|external|"));
  EXPECT_FALSE(has(alone, "Link storage skipped"));
  EXPECT_TRUE(has(run_rows(**db, 2), "Link storage skipped"));  // the heavy run was cut
}

}  // namespace
}  // namespace palvin::audit
