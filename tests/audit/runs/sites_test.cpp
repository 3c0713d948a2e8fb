/*
 * Checks list_sites through the core. It returns a JSON list of targets, each with its run count,
 * latest run, status and scores, ordered by latest activity, and it drops sites whose rows can't
 * be read. site_hostname's rendering of a root URL is also checked. The seeded rows set created_at
 * directly, so the expected order does not depend on insert time.
 */
#include <gtest/gtest.h>

#include "audit/runs/sites.hpp"
#include "audit/seed.hpp"
#include "support/core_harness.hpp"

using palvin::testing::CoreHarness;
using palvin::testing::SeedDb;

TEST(SiteList, EmptyPortfolio) {
  CoreHarness h;
  EXPECT_EQ(h.call("list_sites").json, "[]");
}

// Expected order by activity: busy at 2024-02-01 from its latest run, then odd at 2024-01-05, then
// quiet at its creation time of 2024-01-02, as it has no runs.
TEST(SiteList, NewestActivityFirstWithLatestRunSummary) {
  CoreHarness h;
  SeedDb db(h.core().db());
  // A mixed-case host with a port is expected back lowercased and without the port.
  auto quiet = db.target("https://Quiet.TEST:8443/");
  db.exec("UPDATE targets SET created_at = '2024-01-02 00:00:00' WHERE id = " + std::to_string(quiet));

  auto busy = db.target("https://busy.test/");
  db.exec("UPDATE targets SET created_at = '2020-01-01 00:00:00' WHERE id = " + std::to_string(busy));
  auto older = db.run(busy, "done", "\"SingleUrl\"", false);
  db.exec("UPDATE runs SET created_at = '2024-03-01 00:00:00', score_seo = 90, score_aeo = 80, score_overall = 85 "
          "WHERE id = " + std::to_string(older));
  // The status text "crawling:4:20" becomes Crawling with crawled 4 and total 20. This run has no
  // scores, so latest_scores is null.
  auto active = db.run(busy, "crawling:4:20");
  db.exec("UPDATE runs SET created_at = '2024-02-01 00:00:00' WHERE id = " + std::to_string(active));

  // A root URL that does not parse is shown as its own hostname.
  auto odd = db.target("not a url");
  db.exec("UPDATE targets SET created_at = '2019-01-01 00:00:00' WHERE id = " + std::to_string(odd));
  auto d = db.run(odd, "done", "\"SingleUrl\"", false);
  db.exec("UPDATE runs SET created_at = '2024-01-05 00:00:00', score_seo = 300, score_geo = 40, "
          "score_generative = 61, score_aeo = 80, score_overall = 85 WHERE id = " + std::to_string(d));

  auto r = h.call("list_sites");
  ASSERT_TRUE(r.ok) << r.json;
  // busy: its newest run is the one with the highest id (the active one), even though an
  // older run has a later time stamp and scores.
  std::string want =
      "[" R"({"id":)" + std::to_string(busy) +
      R"(,"root_url":"https://busy.test/","hostname":"busy.test","created_at":"2020-01-01 00:00:00","audit_count":2,)"
      R"("latest_run_id":)" + std::to_string(active) +
      R"(,"latest_status":{"Crawling":{"crawled":4,"total":20}},"latest_scores":null,"last_audited_at":"2024-02-01 00:00:00"},)"
      R"({"id":)" + std::to_string(odd) +
      R"(,"root_url":"not a url","hostname":"not a url","created_at":"2019-01-01 00:00:00","audit_count":1,)"
      R"("latest_run_id":)" + std::to_string(d) +
      R"(,"latest_status":"Done","latest_scores":{"seo":44,"local":null,"generative":61,"aeo":80,"overall":85},)"
      R"("last_audited_at":"2024-01-05 00:00:00"},)"
      R"({"id":)" + std::to_string(quiet) +
      R"(,"root_url":"https://Quiet.TEST:8443/","hostname":"quiet.test","created_at":"2024-01-02 00:00:00","audit_count":0,)"
      R"("latest_run_id":null,"latest_status":null,"latest_scores":null,"last_audited_at":null}])";
  EXPECT_EQ(r.json, want);
}

TEST(SiteList, UnreadableRowsAreLeftOut) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto good = db.target("https://good.test/");
  auto bad = db.target("https://bad.test/");
  db.run(bad, "done");
  // 'yes' is not a value the reader accepts for local_applicable, so the whole bad site is left
  // out while the good one is still listed.
  db.exec("UPDATE runs SET local_applicable = 'yes' WHERE target_id = " + std::to_string(bad));
  auto r = h.call("list_sites");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.json.find(R"({"id":)" + std::to_string(good) + ","), std::string::npos);
  EXPECT_EQ(r.json.find("bad.test"), std::string::npos) << r.json;
}

TEST(SiteList, HostnameOfRootUrl) {
  // Expected renderings: a non-ASCII host in punycode, and an IPv6 host with brackets kept and
  // port dropped. Text with no host comes back unchanged, and empty gives empty.
  EXPECT_EQ(palvin::audit::site_hostname("https://Straße.example/x"), "xn--strae-oqa.example");
  EXPECT_EQ(palvin::audit::site_hostname("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(palvin::audit::site_hostname("mailto:x@y.test"), "mailto:x@y.test");
  EXPECT_EQ(palvin::audit::site_hostname(""), "");
}
