// Link insights over seeded runs, pages and backlinks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "links/insights.hpp"
#include "links_db.hpp"

namespace palvin::links {
namespace {

class Insights : public ::testing::Test {
 protected:
  db::DbState& db() { return h_.core().db(); }
  std::int64_t run(std::int64_t target, const char* status) {
    testing::exec_sql(db(), fmt::format("INSERT INTO runs (target_id, mode, status) VALUES ({}, '\"SingleUrl\"', '{}')",
                                        target, status));
    return std::stoll(testing::sql_text(db(), "SELECT last_insert_rowid()"));
  }
  void page(std::int64_t run_id, const char* url, int internal, int external, int ui, int ue) {
    testing::exec_sql(db(), fmt::format("INSERT INTO pages (run_id, url, internal_links, external_links, "
                                        "unique_internal_links, unique_external_links) VALUES ({}, '{}', {}, {}, {}, {})",
                                        run_id, url, internal, external, ui, ue));
  }
  void backlink(std::int64_t target, const char* source, const char* status) {
    testing::exec_sql(db(), fmt::format("INSERT INTO backlinks (target_id, source_url, status) VALUES ({}, '{}', '{}')",
                                        target, source, status));
  }
  std::string insights(std::int64_t target) {
    return testing::ok_raw(h_, "get_link_insights", fmt::format(R"({{"targetId":{}}})", target));
  }
  static std::string expect(int i, int e, int ui, int ue, int total, int live, int nofollow, int missing) {
    return fmt::format(R"({{"internal_links":{},"external_links":{},"unique_internal_links":{},)"
                       R"("unique_external_links":{},"backlinks_total":{},"backlinks_live":{},)"
                       R"("backlinks_nofollow":{},"backlinks_missing":{}}})",
                       i, e, ui, ue, total, live, nofollow, missing);
  }
  testing::CoreHarness h_;
};

TEST_F(Insights, NewestDoneRunOnly) {
  const auto t = testing::insert_target(db(), "https://site.example/");
  const auto old_done = run(t, "done");
  page(old_done, "https://site.example/", 100, 100, 100, 100);
  const auto done = run(t, "done");
  page(done, "https://site.example/", 5, 3, 4, 2);
  page(done, "https://site.example/a", 7, 1, 6, 1);
  for (const char* s : {"pending", "crawling:1:2", "failed:boom", "cancelled"}) {
    page(run(t, s), "https://site.example/", 1000, 1000, 1000, 1000);
  }
  EXPECT_EQ(insights(t), expect(12, 4, 10, 3, 0, 0, 0, 0));
}

TEST_F(Insights, OnlyUnfinishedRunsAndUnknownTargets) {
  const auto t = testing::insert_target(db(), "https://site.example/");
  page(run(t, "cancelled"), "https://site.example/", 9, 9, 9, 9);
  EXPECT_EQ(insights(t), expect(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(insights(4242), expect(0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(Insights, BacklinkCountsByStoredStatus) {
  const auto t = testing::insert_target(db(), "https://site.example/");
  const auto other = testing::insert_target(db(), "https://other.example/");
  backlink(t, "https://a.example/", "live");
  backlink(t, "https://b.example/", "live");
  backlink(t, "https://c.example/", "nofollow");
  backlink(t, "https://d.example/", "missing");
  backlink(t, "https://e.example/", "unreachable");
  backlink(t, "https://f.example/", "strange");
  backlink(other, "https://a.example/", "live");
  EXPECT_EQ(insights(t), expect(0, 0, 0, 0, 6, 2, 1, 2));
}

TEST_F(Insights, SumsBeyond32BitsReadAsZero) {
  const auto t = testing::insert_target(db(), "https://site.example/");
  const auto r = run(t, "done");
  page(r, "https://site.example/", 2000000000, 1, 1, 1);
  page(r, "https://site.example/b", 2000000000, 1, 1, 1);
  page(r, "https://site.example/c", 2000000000, 1, 1, 1);
  backlink(t, "https://a.example/", "live");
  EXPECT_EQ(insights(t), expect(0, 0, 0, 0, 1, 1, 0, 0));
}

}  // namespace
}  // namespace palvin::links
