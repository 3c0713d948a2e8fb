/*
 * Tests the run read calls get_run, list_runs, get_findings, get_page_findings and
 * get_run_evidence against rows seeded by SeedDb. Tests write targets, runs, pages and findings,
 * sometimes break a column with raw SQL (a blob where text is expected, mode text that is not
 * JSON), then compare the JSON answer or error object. Together they pin which broken rows fail a
 * call with a Database error, which answer AuditNotFound, which are skipped and which are read
 * with a fallback value. Time stamps are blanked before comparison so whole answers can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include "audit/seed.hpp"
#include "support/core_harness.hpp"

using palvin::testing::CoreHarness;
using palvin::testing::SeedDb;

namespace {

// Builds a one-key object such as {"runId":5}.
std::string id_arg(const char* key, std::int64_t id) { return std::string("{\"") + key + "\":" + std::to_string(id) + "}"; }

// Blanks the time stamps of a JSON answer so it compares as a whole.
std::string without_times(std::string json) {
  // Each key includes the opening quote of a string value, so a null time stamp does not match and
  // stays null.
  for (const char* key : {"\"created_at\":\"", "\"completed_at\":\""}) {
    for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
      auto start = at + std::string(key).size();
      auto end = json.find('"', start);
      // Whatever text sits between the quotes becomes T, so "created_at":"<any text>" compares as
      // "created_at":"T".
      json.replace(start, end - start, "T");
    }
  }
  return json;
}

}  // namespace

TEST(GetRun, AnswersTheStoredRun) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto t = db.target("https://a.test/");
  auto done = db.run(t, "done", R"({"SiteCrawl":{"max_pages":50}})");
  // score_geo answers as local, and the stored aeo of 300 answers as 44, that is 300 minus 256, so
  // that score is read into eight bits without clamping.
  db.exec("UPDATE runs SET completed_at = datetime('now'), score_seo = 70, score_geo = 55, score_generative = 61, "
          "score_aeo = 300, score_overall = 66 WHERE id = " + std::to_string(done));
  auto r = h.call("get_run", id_arg("runId", done));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(without_times(r.json),
            R"({"id":)" + std::to_string(done) + R"(,"target_id":)" + std::to_string(t) +
                R"(,"target_url":"https://a.test/","mode":{"SiteCrawl":{"max_pages":50}},"local_applicable":true,)"
                R"("status":"Done","created_at":"T","completed_at":"T",)"
                R"("scores":{"seo":70,"local":55,"generative":61,"aeo":44,"overall":66}})");

  struct Case {
    const char* status;
    const char* scores_sql;
    bool local;
    const char* want_tail;
  };
  // A NULL overall or a NULL seo makes the whole scores object null; with local_applicable false,
  // local is null even though score_geo holds 99, and unset generative reads as null.
  const Case cases[] = {
      {"crawling:3:10", "score_seo = 1, score_aeo = 2, score_overall = NULL", true,
       R"("status":{"Crawling":{"crawled":3,"total":10}},"created_at":"T","completed_at":null,"scores":null})"},
      {"failed:Crawl error: x", "score_seo = NULL, score_aeo = 2, score_overall = 3", true,
       R"("status":{"Failed":{"cause":"Crawl error: x"}},"created_at":"T","completed_at":null,"scores":null})"},
      {"done", "score_seo = 1, score_geo = 99, score_aeo = 2, score_overall = 3", false,
       R"("status":"Done","created_at":"T","completed_at":null,"scores":{"seo":1,"local":null,"generative":null,"aeo":2,"overall":3}})"},
  };
  for (const auto& c : cases) {
    // The fourth argument sets the run's local_applicable flag.
    auto id = db.run(t, c.status, "\"SingleUrl\"", c.local);
    db.exec(std::string("UPDATE runs SET ") + c.scores_sql + " WHERE id = " + std::to_string(id));
    auto got = h.call("get_run", id_arg("runId", id));
    ASSERT_TRUE(got.ok) << got.json;
    EXPECT_NE(without_times(got.json).find(c.want_tail), std::string::npos) << got.json;
  }
}

TEST(GetRun, Errors) {
  CoreHarness h;
  SeedDb db(h.core().db());
  EXPECT_EQ(h.call("get_run", id_arg("runId", 5)).json, R"({"type":"AuditNotFound"})");

  auto t = db.target("https://a.test/");
  // A mode stored as the bare word SiteCrawl is not JSON, so get_run fails with a Database error.
  auto bad_mode = db.run(t, "done", "SiteCrawl");
  auto r = h.call("get_run", id_arg("runId", bad_mode));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json.rfind(R"({"type":"Database","message":)", 0), 0u) << r.json;

  // A row that cannot be read (a time stamp stored as a blob) is AuditNotFound.
  auto blob = db.run(t, "done");
  // A blob time stamp makes the row unreadable, and get_run answers AuditNotFound for it instead
  // of a Database error.
  db.exec("UPDATE runs SET created_at = X'01' WHERE id = " + std::to_string(blob));
  EXPECT_EQ(h.call("get_run", id_arg("runId", blob)).json, R"({"type":"AuditNotFound"})");
}

TEST(ListRuns, FiltersOrdersAndSkipsUnreadableRows) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto a = db.target("https://a.test/");
  auto b = db.target("https://b.test/");
  auto a1 = db.run(a, "done");
  auto b1 = db.run(b, "pending", "not json");
  auto a2 = db.run(a, "cancelled");
  auto a3 = db.run(a, "done");
  // Run a3 has an unreadable completed_at, so list_runs skips it instead of failing.
  db.exec("UPDATE runs SET completed_at = X'00' WHERE id = " + std::to_string(a3));

  auto ids = [&](const std::string& args) {
    auto r = h.call("list_runs", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::string out;
    // Each id is the text after the six characters of {"id": up to the next comma.
    for (auto at = r.json.find("{\"id\":"); at != std::string::npos; at = r.json.find("{\"id\":", at + 1)) {
      out += r.json.substr(at + 6, r.json.find(',', at) - at - 6) + " ";
    }
    return out;
  };
  // Newest first: a2, b1, a1, with a3 left out.
  std::string all = std::to_string(a2) + " " + std::to_string(b1) + " " + std::to_string(a1) + " ";
  EXPECT_EQ(ids("{}"), all);
  // A null targetId lists the same runs as no targetId at all.
  EXPECT_EQ(ids(R"({"targetId":null})"), all);
  EXPECT_EQ(ids(id_arg("targetId", a)), std::to_string(a2) + " " + std::to_string(a1) + " ");
  // An unknown target answers an empty list, not AuditNotFound.
  EXPECT_EQ(h.call("list_runs", id_arg("targetId", 999)).json, "[]");
  // An unreadable mode lists as SingleUrl.
  auto r = h.call("list_runs", id_arg("targetId", b));
  // Run b1 stored its mode as "not json", yet list_runs shows SingleUrl where get_run would fail.
  EXPECT_NE(r.json.find(R"("mode":"SingleUrl")"), std::string::npos) << r.json;
}

TEST(ListRuns, KeepsTheNewest250) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto t = db.target("https://a.test/");
  // Inserts 260 runs in one statement; on the fresh database they get ids 1 to 260.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 260) "
          "INSERT INTO runs (target_id, mode, status) SELECT " + std::to_string(t) + ", '\"SingleUrl\"', 'done' FROM n");
  auto r = h.call("list_runs", "{}");
  ASSERT_TRUE(r.ok);
  std::size_t count = 0;
  for (auto at = r.json.find("{\"id\":"); at != std::string::npos; at = r.json.find("{\"id\":", at + 1)) ++count;
  // Only the 250 newest are listed: 260 down to 11, so 10 is missing; the trailing comma keeps id
  // 10 from matching 100 to 109.
  EXPECT_EQ(count, 250u);
  EXPECT_EQ(r.json.rfind("[{\"id\":260,", 0), 0u);
  EXPECT_NE(r.json.find("{\"id\":11,"), std::string::npos);
  EXPECT_EQ(r.json.find("{\"id\":10,"), std::string::npos);
}

TEST(GetFindings, OrderLenientReadsAndSkippedRows) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto t = db.target("https://a.test/");
  auto run = db.run(t, "done");
  auto other = db.run(t, "done");
  auto p1 = db.page(run, "https://a.test/");
  auto p2 = db.page(run, "https://a.test/b");
  auto q = db.page(other, "https://a.test/");
  // The last argument is the stored category: "Geo" answers as Local and lowercase "seo" as Seo,
  // while Aeo, Technical and SpunContent keep their names.
  auto i1 = db.finding(run, p1, "Info", "I1", "Aeo");
  auto w1 = db.finding(run, p2, "Warning", "W1", "Geo");
  auto c1 = db.finding(run, p1, "Critical", "C1", "seo");
  // Lowercase "critical" answers as Warning, yet the expected order puts this row after the Info
  // row.
  auto lc = db.finding(run, p1, "critical", "LC", "Technical");
  auto c2 = db.finding(run, p2, "Critical", "C2", "SpunContent");
  // A finding with no page, the blob-titled BROKEN row and the other run's OTHER row are all
  // absent from the run's list.
  db.finding(run, std::nullopt, "Critical", "NOPAGE");
  auto broken = db.finding(run, p1, "Warning", "BROKEN");
  db.exec("UPDATE findings SET title = X'00' WHERE id = " + std::to_string(broken));
  db.finding(other, q, "Critical", "OTHER");
  db.exec("UPDATE findings SET evidence = 'e \"x\"' WHERE id = " + std::to_string(c1));

  auto r = h.call("get_findings", id_arg("runId", run));
  ASSERT_TRUE(r.ok) << r.json;
  // Builds the expected JSON of one finding; the title T code, detail D and recommendation R are
  // what the seeder stores.
  auto f = [&](std::int64_t id, std::int64_t page_url_page, const char* cat, const char* sev, const char* code,
               const char* evidence = "null") {
    std::string url = page_url_page == p1 ? "https://a.test/" : "https://a.test/b";
    return R"({"id":)" + std::to_string(id) + R"(,"run_id":)" + std::to_string(run) + R"(,"page_url":")" + url +
           R"(","category":")" + cat + R"(","severity":")" + sev + R"(","code":")" + code + R"(","title":"T )" + code +
           R"(","detail":"D","recommendation":"R","evidence":)" + evidence + "}";
  };
  // Critical rows come first in id order, then the Warning, then Info, then the lowercase row; the
  // evidence quotes come back escaped.
  EXPECT_EQ(r.json, "[" + f(c1, p1, "Seo", "Critical", "C1", R"("e \"x\"")") + "," +
                        f(c2, p2, "SpunContent", "Critical", "C2") + "," + f(w1, p2, "Local", "Warning", "W1") + "," +
                        f(i1, p1, "Aeo", "Info", "I1") + "," + f(lc, p1, "Technical", "Warning", "LC") + "]");

  auto page = h.call("get_page_findings", R"({"runId":)" + std::to_string(run) + R"(,"pageId":)" + std::to_string(p2) + "}");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_EQ(page.json, "[" + f(c2, p2, "SpunContent", "Critical", "C2") + "," + f(w1, p2, "Local", "Warning", "W1") + "]");

  // A page of another run, or an unknown page, answers an empty list.
  EXPECT_EQ(h.call("get_page_findings", R"({"runId":)" + std::to_string(run) + R"(,"pageId":)" + std::to_string(q) + "}").json,
            "[]");
  EXPECT_EQ(h.call("get_page_findings", R"({"runId":)" + std::to_string(run) + R"(,"pageId":4242})").json, "[]");
  // Unlike the run's list, a page's list fails on a row it cannot read.
  auto bad = h.call("get_page_findings", R"({"runId":)" + std::to_string(run) + R"(,"pageId":)" + std::to_string(p1) + "}");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json.rfind(R"({"type":"Database","message":)", 0), 0u) << bad.json;

  // An unknown run answers AuditNotFound for both findings calls.
  EXPECT_EQ(h.call("get_findings", id_arg("runId", 999)).json, R"({"type":"AuditNotFound"})");
  EXPECT_EQ(h.call("get_page_findings", R"({"runId":999,"pageId":1})").json, R"({"type":"AuditNotFound"})");
}

TEST(GetRunEvidence, NullStoredOrRefused) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto t = db.target("https://a.test/");
  auto none = db.run(t, "crawling:1:2");
  auto stored = db.run(t, "done");
  auto broken = db.run(t, "done");
  const std::string text =
      R"({"run_id":7,"pages_crawled":1,"pages_failed":0,"indexable_pages":1,"max_depth":0,"average_response_ms":12,)"
      R"("sitemap_found":false,"sitemap_robots_declared":false,"sitemap_urls":0,"sitemap_limited":false,)"
      R"("sitemap_coverage_percent":0,"canonical_coverage_percent":100,"canonical_clusters":0,"canonical_conflicts":1,)"
      R"("duplicate_title_groups":0,"duplicate_content_groups":0,"orphan_pages":0,"client_render_risk_pages":0,)"
      R"("crawl_budget_reached":false,"top_authority_pages":[{"url":"https://a.test/","authority":100,"inbound_links":0,"depth":0}]})";
  // The stored summary has a space on each side, and the answer equals text without them, so it is
  // parsed and written again; the stored run_id of 7 is kept as stored.
  db.exec("INSERT INTO run_evidence (run_id, summary) VALUES (" + std::to_string(stored) + ", ' " + text + " ')");
  db.exec("INSERT INTO run_evidence (run_id, summary) VALUES (" + std::to_string(broken) + R"(, '{"run_id":1}'))");

  // A run with no evidence row answers JSON null, not an error.
  EXPECT_EQ(h.call("get_run_evidence", id_arg("runId", none)).json, "null");
  EXPECT_EQ(h.call("get_run_evidence", id_arg("runId", stored)).json, text);
  // A stored summary missing a required field fails with a Database error naming the field.
  EXPECT_EQ(h.call("get_run_evidence", id_arg("runId", broken)).json,
            R"({"type":"Database","message":"missing field `pages_crawled`"})");
  EXPECT_EQ(h.call("get_run_evidence", id_arg("runId", 999)).json, R"({"type":"AuditNotFound"})");
}
