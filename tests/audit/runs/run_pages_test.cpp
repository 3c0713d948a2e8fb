/*
 * Tests the get_run_pages call and the run_pages_summary function it uses. Each database test
 * seeds rows through SeedDb, calls the core through CoreHarness with a JSON runId, and compares
 * the JSON text it gets back: the whole answer, only the pages array, one page's slice, or only
 * the summary. The summary table instead calls run_pages_summary directly on hand-built Page
 * values with a done flag, so those cases need no database. The cases pin how stored columns are
 * clamped and rounded, which findings a page counts, how an unreadable row fails the call, and how
 * pages are ordered and summarised.
 */
#include <gtest/gtest.h>

#include "audit/runs/run_pages.hpp"
#include "audit/seed.hpp"
#include "support/core_harness.hpp"

using namespace palvin;
using palvin::testing::CoreHarness;
using palvin::testing::SeedDb;

namespace {

// Returns the answer text even when the call fails, after a non-fatal expectation, so the caller's
// comparison still shows the error JSON.
std::string pages_of(CoreHarness& h, std::int64_t run) {
  auto r = h.call("get_run_pages", R"({"runId":)" + std::to_string(run) + "}");
  EXPECT_TRUE(r.ok) << r.json;
  return r.json;
}

// The offset 10 is the length of "summary": so the result starts at the summary object's opening
// brace; it keeps the outer object's closing brace, which is why expected summaries end in two
// braces.
std::string summary_of(const std::string& json) { return json.substr(json.find("\"summary\":") + 10); }

// A scored page with the given overall, in list order by its url.
audit::Page scored(std::int64_t id, int overall, int critical = 0) {
  audit::Page p;
  p.id = id;
  p.status_code = 200;
  audit::Scores s;
  // The cast keeps only eight bits, so table values must stay within 0..255 to mean what they say.
  s.overall = static_cast<std::uint8_t>(overall);
  p.scores = s;
  // Feeds the rule that a critical finding marks a page as needing attention whatever its score.
  p.critical_findings = static_cast<std::uint32_t>(critical);
  return p;
}

}  // namespace

// An empty run answers an all-zero summary with null median and page ids and no rerun; a run id
// with no row answers AuditNotFound, not an empty list.
TEST(RunPages, EmptyRunAndUnknownRun) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = db.run(db.target("https://a.test/"), "crawling:0:1");
  EXPECT_EQ(pages_of(h, run),
            R"({"pages":[],"summary":{"total_pages":0,"scored_pages":0,"unavailable_pages":0,"pages_needing_attention":0,)"
            R"("median_overall":null,"strongest_page_id":null,"weakest_page_id":null,"requires_rerun":false}})");
  EXPECT_EQ(h.call("get_run_pages", R"({"runId":77})").json, R"({"type":"AuditNotFound"})");
}

TEST(RunPages, EveryColumnWithItsConversion) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = db.run(db.target("https://a.test/"), "done");
  auto other = db.run(db.target("https://b.test/"), "done");
  // The values test conversions: internal_authority 57.5 rounds to 58, external_links 4294967296
  // clamps to 4294967295, unique_external_links -5 clamps to 0, and 1 reads as true for in_sitemap
  // and indexable.
  auto p = db.page(run, "https://a.test/",
                   "requested_url, status_code, canonical_url, content_type, x_robots_tag, depth, response_ms, "
                   "html_bytes, in_sitemap, indexable, internal_authority, internal_links, external_links, "
                   "unique_internal_links, unique_external_links",
                   "'https://a.test', 200, 'https://a.test/c', 'text/html', 'noarchive', 3, 120, 4096, 1, 1, 57.5, "
                   "9, 4294967296, 2, -5");
  // Overall 77 and local 55 appear in the expected scores; the other score and breakdown numbers
  // there are the ones page_scores writes by itself.
  db.page_scores(p, 77, "55");
  // Two "Critical", one "Info" and one lowercase "critical" give finding_count 4 but
  // critical_findings 2 and warning_findings 0, so only the exact "Critical" text counts as
  // critical here.
  db.finding(run, p, "Critical", "A");
  db.finding(run, p, "Critical", "B");
  db.finding(run, p, "Info", "C");
  db.finding(run, p, "critical", "D");
  auto q = db.page(other, "https://b.test/");
  // Neither of these two rows is counted: the expected finding_count of 4 shows a finding must
  // belong to both this run and this page.
  db.finding(run, q, "Critical", "CROSS");    // a finding whose page belongs to another run
  db.finding(other, p, "Critical", "STRAY");  // a finding of another run on this page

  std::string json = pages_of(h, run);
  // Compares only the pages array by cutting the text just before the summary key.
  EXPECT_EQ(json.substr(0, json.find(",\"summary\":")),
            R"({"pages":[{"id":)" + std::to_string(p) + R"(,"run_id":)" + std::to_string(run) +
                R"(,"url":"https://a.test/","requested_url":"https://a.test","status_code":200,"fetch_error":null,)"
                R"("canonical_url":"https://a.test/c","content_type":"text/html","x_robots_tag":"noarchive","depth":3,)"
                R"("response_ms":120,"html_bytes":4096,"in_sitemap":true,"indexable":true,"internal_authority":58,)"
                R"("internal_links":9,"external_links":4294967295,"unique_internal_links":2,"unique_external_links":0,)"
                R"("scores":{"seo":70,"local":55,"generative":60,"aeo":80,"overall":77},)"
                R"("breakdown":{"seo_technical":90,"seo_on_page":91,"seo_content":92,"local_nap":null,"local_schema":null,)"
                R"("local_relevance":null,"generative_extractability":93,"generative_entity_clarity":94,)"
                R"("generative_source_quality":95,"aeo_schema":96,"aeo_answer_patterns":null,"aeo_entity_coverage":97},)"
                R"("finding_count":4,"critical_findings":2,"warning_findings":0}])");
}

TEST(RunPages, StoredValuesAreClampedAndRounded) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = db.run(db.target("https://a.test/"), "failed:x");
  // Each case inserts one page with the given columns and values, then looks for the expected
  // fragment in that page's JSON.
  struct Case {
    const char* columns;
    const char* values;
    const char* want;
  };
  // Authority rounds half up and clamps to 0..100 (so -0.5 gives 0), status clamps to 0..65535,
  // depth to 0..4294967295, sizes and times to at least 0, and any nonzero flag reads as true.
  const Case cases[] = {
      {"internal_authority", "57.5", R"("internal_authority":58,)"},
      {"internal_authority", "57.4", R"("internal_authority":57,)"},
      {"internal_authority", "140", R"("internal_authority":100,)"},
      {"internal_authority", "-3", R"("internal_authority":0,)"},
      {"internal_authority", "-0.5", R"("internal_authority":0,)"},
      {"status_code", "70000", R"("status_code":65535,)"},
      {"status_code", "-1", R"("status_code":0,)"},
      {"depth", "-2", R"("depth":0,)"},
      {"depth", "5000000000", R"("depth":4294967295,)"},
      {"response_ms, html_bytes", "-7, -8", R"("response_ms":0,"html_bytes":0,)"},
      {"in_sitemap, indexable", "7, 0", R"("in_sitemap":true,"indexable":false,)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case's page its own url.
    auto id = db.page(run, "https://a.test/" + std::to_string(n++), c.columns, c.values);
    std::string json = pages_of(h, run);
    // Finds this page's object by its id, then takes the text up to warning_findings as that
    // page's slice.
    auto at = json.find("{\"id\":" + std::to_string(id) + ",");
    ASSERT_NE(at, std::string::npos);
    auto page = json.substr(at, json.find("\"warning_findings\"", at) - at);
    EXPECT_NE(page.find(c.want), std::string::npos) << c.columns << "=" << c.values << ": " << page;
    // Removes the row so the next call lists only the next case's page.
    db.exec("DELETE FROM pages WHERE id = " + std::to_string(id));
  }
}

TEST(RunPages, UnreadableRowFailsTheWholeCall) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = db.run(db.target("https://a.test/"), "done");
  db.page(run, "https://a.test/");
  // Stores content_type as a blob, a type the reader refuses.
  db.page(run, "https://a.test/x", "content_type", "X'00'");
  auto r = h.call("get_run_pages", R"({"runId":)" + std::to_string(run) + "}");
  EXPECT_FALSE(r.ok);
  // One unreadable row fails the whole call, even with a readable page beside it; rfind at
  // position 0 checks only that the error text starts with this prefix.
  EXPECT_EQ(r.json.rfind(R"({"type":"Database","message":"Invalid column type Blob at index: 7)", 0), 0u) << r.json;
}

TEST(RunPages, SummaryTable) {
  // Builds a page with no scores; status and fetch error decide whether it counts as unavailable.
  auto unavailable = [](std::int64_t id, std::optional<std::uint16_t> status, bool error) {
    audit::Page p;
    p.id = id;
    p.status_code = status;
    if (error) p.fetch_error = "Network error: x";
    return p;
  };
  struct Case {
    const char* why;
    std::vector<audit::Page> pages;
    bool done;
    // PageSummary fields in order: total, scored, unavailable, needing attention, median overall,
    // strongest id, weakest id, requires rerun.
    audit::PageSummary want;
  };
  // Worked medians: (40+90)/2 = 65 and (41+90)/2 = 65.5 read as 65, so an even median rounds down;
  // 59 and 60 give 59. An unscored page is unavailable on a fetch error, a missing status or a
  // status of 400 and above; a fetched unscored page in a done run with no scored page asks for a
  // rerun.
  const Case cases[] = {
      {"median of two rounds down", {scored(1, 40), scored(2, 90)}, true, {2, 2, 0, 1, 65, 2, 1, false}},
      {"median of 41 and 90", {scored(1, 41), scored(2, 90)}, true, {2, 2, 0, 1, 65, 2, 1, false}},
      {"median of three is the middle one", {scored(1, 50), scored(2, 70), scored(3, 60)}, true,
       {3, 3, 0, 1, 60, 2, 1, false}},
      {"ties: weakest first in list order, strongest last", {scored(8, 70), scored(3, 70)}, true,
       {2, 2, 0, 0, 70, 3, 8, false}},
      {"59 needs attention, 60 does not", {scored(1, 59), scored(2, 60)}, true, {2, 2, 0, 1, 59, 2, 1, false}},
      {"a critical finding needs attention whatever the score", {scored(1, 95, 2)}, true, {1, 1, 0, 1, 95, 1, 1, false}},
      {"unscored pages: error, missing status, 404, 70000 clamped; fine 200 unscored → rerun",
       {unavailable(1, std::nullopt, true), unavailable(2, std::nullopt, false), unavailable(3, 404, false),
        unavailable(4, 65535, false), unavailable(5, 200, false)},
       true,
       {5, 0, 4, 0, std::nullopt, std::nullopt, std::nullopt, true}},
      {"same pages under a run not done", {unavailable(5, 200, false)}, false,
       {1, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, false}},
      {"a 200 with a fetch error does not ask for a rerun", {unavailable(5, 200, true)}, true,
       {1, 0, 1, 0, std::nullopt, std::nullopt, std::nullopt, false}},
      {"a redirect status 399 counts as fetched", {unavailable(5, 399, false)}, true,
       {1, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, true}},
      {"one scored page: no rerun", {unavailable(5, 200, false), scored(6, 80)}, true, {2, 1, 0, 0, 80, 6, 6, false}},
      {"unscored page with a critical finding", {[] {
                                                   // An unscored page with a critical finding counts
                                                   // both as unavailable (status 500) and as needing
                                                   // attention.
                                                   audit::Page p;
                                                   p.id = 1;
                                                   p.status_code = 500;
                                                   p.critical_findings = 1;
                                                   return p;
                                                 }()},
       false, {1, 0, 1, 1, std::nullopt, std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    auto got = audit::run_pages_summary(c.pages, c.done);
    EXPECT_EQ(got, c.want) << c.why;
  }
}

// Page b is inserted before a, yet a is listed first, so listing follows url order; with equal
// scores of 70 the first listed (a) is weakest and the last (b) strongest.
TEST(RunPages, SummaryOverStoredRowsFollowsUrlOrder) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = db.run(db.target("https://a.test/"), "done");
  auto b = db.page(run, "https://a.test/b", "status_code", "200");
  auto a = db.page(run, "https://a.test/a", "status_code", "200");
  db.page_scores(b, 70);
  db.page_scores(a, 70);
  auto json = pages_of(h, run);
  EXPECT_LT(json.find("https://a.test/a"), json.find("https://a.test/b"));
  EXPECT_EQ(summary_of(json), R"({"total_pages":2,"scored_pages":2,"unavailable_pages":0,"pages_needing_attention":0,)"
                              R"("median_overall":70,"strongest_page_id":)" +
                                  std::to_string(b) + R"(,"weakest_page_id":)" + std::to_string(a) +
                                  R"(,"requires_rerun":false}})");
}
