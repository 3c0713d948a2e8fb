/*
 * Tests for get_run_comparison, which compares a run with its baseline. Each Fixture has its own
 * harness and database with one seeded target. Tests add runs with chosen statuses and scores,
 * plus pages and findings, then check the JSON the command returns. These tests expect the
 * baseline to be the newest earlier "done" run of the same target. They expect the answer to be
 * "null" when there is no usable baseline.
 */
#include <gtest/gtest.h>

#include "audit/seed.hpp"
#include "support/core_harness.hpp"

using palvin::testing::CoreHarness;
using palvin::testing::SeedDb;

namespace {

// Members are set up in declaration order: db needs h, and target needs db.
struct Fixture {
  CoreHarness h;
  SeedDb db{h.core().db()};
  std::int64_t target = db.target("https://a.test/");

  // A run with the given status and scores (SQL literals: seo, local, generative, aeo, overall).
  std::int64_t run(const std::string& status, const std::string& scores, bool local = true,
                   std::int64_t target_id = 0) {
    // A target_id of 0 means the fixture's own target.
    auto id = db.run(target_id ? target_id : target, status, "\"SingleUrl\"", local);
    std::string s = scores;
    // The scores text is spliced into the SQL as is. The geo column is what the comparison reports
    // as "local".
    db.exec("UPDATE runs SET (score_seo, score_geo, score_generative, score_aeo, score_overall) = (" + s +
            ") WHERE id = " + std::to_string(id));
    return id;
  }
  std::string compare(std::int64_t id) {
    auto r = h.call("get_run_comparison", R"({"runId":)" + std::to_string(id) + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
};

// Replaces the baseline timestamp's value with "T" so whole answers can be compared exactly. 23 is
// the length of `"baseline_created_at":"`, so start lands on the value's first character.
std::string without_created_at(std::string json) {
  auto at = json.find(R"("baseline_created_at":")");
  if (at == std::string::npos) return json;
  auto start = at + 23;
  json.replace(start, json.find('"', start) - start, "T");
  return json;
}

}  // namespace

TEST(RunComparison, NothingToCompareAnswersNull) {
  Fixture f;
  auto first = f.run("done", "80, 70, 60, 50, 65");
  EXPECT_EQ(f.compare(first), "null") << "the first completed run";
  for (const char* status : {"pending", "crawling:1:2", "analyzing:0:1", "scoring", "failed:x", "cancelled", "Done"}) {
    auto id = f.run(status, "80, 70, 60, 50, 65");
    EXPECT_EQ(f.compare(id), "null") << status;
  }
  EXPECT_EQ(f.compare(424242), "null") << "unknown id";

  auto unscored = f.run("done", "80, 70, 60, 50, NULL");
  EXPECT_EQ(f.compare(unscored), "null") << "current run without overall";
  // The newest earlier completed run has no overall score: null, though an older one has.
  auto after = f.run("done", "80, 70, 60, 50, 65");
  // The newest earlier "done" run is `unscored`, so there is no baseline.
  EXPECT_EQ(f.compare(after), "null");
  // A later completed run is never a baseline: comparing the first run still finds nothing.
  EXPECT_EQ(f.compare(first), "null");
  // Another site's runs are not baselines.
  auto other = f.db.target("https://b.test/");
  EXPECT_EQ(f.compare(f.run("done", "1, 2, 3, 4, 5", true, other)), "null");
}

TEST(RunComparison, DeltasAndCodes) {
  Fixture f;
  auto base = f.run("done", "80, 70, 60, 50, 65");
  f.run("failed:x", "1, 1, 1, 1, 1");  // not a baseline
  auto cur = f.run("done", "65, 90, NULL, 55, 70");
  // The baseline has 20 pages and the current run has 12, giving -8. KEPT is in both runs, so it
  // is neither new nor resolved. GONE is only in the baseline.
  for (int i = 0; i < 20; ++i) {
    auto p = f.db.page(base, "https://a.test/" + std::to_string(i));
    if (i < 3) f.db.finding(base, p, "Warning", i == 0 ? "KEPT" : "GONE");
  }
  for (int i = 0; i < 12; ++i) {
    auto p = f.db.page(cur, "https://a.test/" + std::to_string(i));
    f.db.finding(cur, p, "Critical", i % 2 ? "H1_MISSING" : "CONTENT_THIN");
    if (i == 0) f.db.finding(cur, p, "Info", "KEPT");
  }
  // Expected deltas: 65-80=-15, 90-70=20, generative is null because the current score is NULL,
  // 55-50=5, 70-65=5. The failed run is skipped.
  EXPECT_EQ(without_created_at(f.compare(cur)),
            R"({"baseline_run_id":)" + std::to_string(base) +
                R"(,"baseline_created_at":"T","score_delta":{"seo":-15,"local":20,"generative":null,"aeo":5,"overall":5},)"
                R"("pages_delta":-8,"new_findings":["CONTENT_THIN","H1_MISSING"],"resolved_findings":["GONE"]})");
}

TEST(RunComparison, LocalDeltaNeedsBothRunsLocal) {
  Fixture f;
  f.run("done", "80, 70, 60, 50, 65", /*local=*/false);
  auto cur = f.run("done", "90, 75, 66, 50, 65", /*local=*/true);
  // The baseline is not local, so local is null. Generative is 66-60=6.
  EXPECT_NE(f.compare(cur).find(R"("score_delta":{"seo":10,"local":null,"generative":6,"aeo":0,"overall":0})"),
            std::string::npos)
      << f.compare(cur);
  // Scores are compared as their low 8 bits: 300 reads as 44.
  auto wide = f.run("done", "300, 0, 0, 0, 0", true);
  // The baseline is `cur`, with seo 90, so the delta is 44-90=-46.
  EXPECT_NE(f.compare(wide).find(R"("seo":-46)"), std::string::npos) << f.compare(wide);
}
