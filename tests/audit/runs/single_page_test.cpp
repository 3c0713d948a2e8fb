/*
 * Runs the single-page audit from end to end: a fixture HTTP server serves the page, a CoreHarness
 * sends the same commands a client would (start_audit, get_run, get_findings, get_run_evidence,
 * get_run_comparison, cancel_audit), and a SeedDb on the core's own database reads what was
 * stored. Pure checks come first, on which content types count as HTML and on the text of fetch
 * and refusal messages. The flow tests then cover a successful audit, answers that are refused or
 * cannot be analysed, timeouts and refused connections, redirects, cancellation and quit at
 * various moments, a failed final commit, the comparison of two runs and the devhost command line.
 * Hooks and temporary triggers put an event at one exact step of a run.
 */
#include <gtest/gtest.h>

#include "audit/runs/run_status_ops.hpp"
#include "audit/runs/single_page.hpp"
#include "core/json_read.hpp"
#include "audit/seed.hpp"
#include "support/core_harness.hpp"
#include "support/costly_markup.hpp"
#include "db/statuses.hpp"
#include "support/fixture_server.hpp"
#include "support/held_parses.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::CoreHarness;
using palvin::testing::costly_markup;
using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using palvin::testing::HeldParses;
using palvin::testing::SeedDb;
using palvin::testing::run_command;
namespace sp = palvin::audit::single_page;

namespace {

// The page links /a five times, /b once and two external addresses, so the audit should count 6
// internal links (2 unique) and 2 external (2 unique); the JSON-LD adds an entity address that
// appears nowhere else.
constexpr const char* kPage = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Fixture bakery in town</title>
<meta name="description" content="A small page used to audit the whole flow from fetch to storage.">
<meta name="viewport" content="width=device-width">
<link rel="canonical" href="{CANONICAL}">
<script type="application/ld+json">{"@type":"Organization","url":"https://entity.test/org","sameAs":["https://ext.test/a"]}</script>
</head><body><h1>Fresh bread</h1><h2>What do we bake?</h2>
<p>Bread and more bread, every morning.</p>
<a href="/a">A</a><a href="/a">A again</a><a href="/a">A</a><a href="/a">A</a><a href="/a">A</a>
<a href="/b">B</a><a href="https://ext.test/a">Ext</a><a href="https://ext.test/b">Ext B</a>
<ul><li>one</li></ul></body></html>)";

// 11 is the length of "{CANONICAL}", the one placeholder in kPage.
std::string page_html(const std::string& canonical) {
  std::string s = kPage;
  s.replace(s.find("{CANONICAL}"), 11, canonical);
  return s;
}

// wait_idle lets the run end before the test reads the database; the returned JSON is the run id,
// which the tests splice straight into SQL and command arguments.
std::string start(CoreHarness& h, const std::string& url, bool local = false) {
  auto r = h.call("start_audit", R"({"url":)" + json_quote(url) + R"(,"mode":"SingleUrl","localApplicable":)" +
                                     (local ? "true" : "false") + "}");
  EXPECT_TRUE(r.ok) << r.json;
  h.core().wait_idle();
  return r.json;
}

std::string q(SeedDb& db, const std::string& sql) { return db.text(sql); }

}  // namespace

// A missing header counts as HTML; matching ignores case, surrounding spaces and parameters and
// also accepts XHTML, while an empty value or a type that only begins with text/html does not.
TEST(SinglePage, HtmlContentTypes) {
  struct Case {
    std::optional<std::string> type;
    bool html;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"text/html; charset=utf-8", true},
      {"TEXT/HTML", true},
      {" text/html ;x=1", true},
      {"application/xhtml+xml; charset=utf-8", true},
      {"text/plain", false},
      {"application/xml", false},
      {"text/htmlx", false},
      {"text/html-sandboxed", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sp::is_html_content_type(c.type), c.html) << c.type.value_or("<none>");
}

TEST(SinglePage, FailureMessages) {
  EXPECT_EQ(sp::fetch_error_message(net::FetchError::timeout()), "The website did not respond within 30 seconds.");
  EXPECT_EQ(sp::fetch_error_message(net::FetchError::tls("bad cert")), "TLS error: bad cert");
  EXPECT_EQ(sp::fetch_error_message(net::FetchError::http_status(503)), "HTTP request failed with status 503.");
  EXPECT_EQ(sp::fetch_error_message(net::FetchError::network("refused")), "Network error: refused");

  // The status is judged before the content type, so a 500 with text/plain reports the status; 399
  // is not refused, and a 200 with no content type is not either.
  EXPECT_EQ(sp::refusal_message(404, "text/html"), "HTTP request failed with status 404.");
  EXPECT_EQ(sp::refusal_message(500, "text/plain"), "HTTP request failed with status 500.") << "status first";
  EXPECT_EQ(sp::refusal_message(200, "text/plain; charset=x"), "The URL returned text/plain; charset=x, not an HTML document.");
  EXPECT_EQ(sp::refusal_message(399, "text/html"), std::nullopt);
  EXPECT_EQ(sp::refusal_message(200, std::nullopt), std::nullopt);
}

TEST(SinglePage, AuditsAPageEndToEnd) {
  FixtureServer site;
  // The canonical points at the same host under another scheme and port, which the evidence checks
  // below count as no conflict.
  site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = start(h, site.url("/"));

  auto got = h.call("get_run", R"({"runId":)" + run + "}");
  ASSERT_TRUE(got.ok) << got.json;
  auto r = json::parse_or_throw(got.json);
  EXPECT_EQ(r["status"], "Done") << got.json;
  EXPECT_EQ(r["target_url"], site.url("/"));
  ASSERT_TRUE(r["scores"].is_object()) << got.json;
  // localApplicable was false, so there is no local score.
  EXPECT_TRUE(r["scores"]["local"].is_null()) << "local off";
  EXPECT_FALSE(r["completed_at"].is_null());

  // The run's scores are the page's scores.
  EXPECT_EQ(q(db, "SELECT r.score_seo = s.score_seo AND r.score_aeo = s.score_aeo AND r.score_overall = s.score_overall "
                  "AND r.score_generative = s.score_generative AND r.score_geo IS NULL AND s.score_local IS NULL "
                  "AND s.local_nap IS NULL AND s.local_schema IS NULL AND s.local_relevance IS NULL "
                  "FROM runs r JOIN pages p ON p.run_id = r.id JOIN page_scores s ON s.page_id = p.id WHERE r.id = " + run),
            "1");
  // The page row: depth 0, not in a sitemap, authority 100, link counts with repeats.
  EXPECT_EQ(q(db, "SELECT url || '|' || requested_url || '|' || status_code || '|' || depth || '|' || in_sitemap || '|' || "
                  "internal_authority || '|' || internal_links || '|' || unique_internal_links || '|' || external_links || "
                  "'|' || unique_external_links || '|' || indexable || '|' || canonical_url || '|' || "
                  "(fetch_error IS NULL) FROM pages WHERE run_id = " + run),
            site.url("/") + "|" + site.url("/") + "|200|0|0|100.0|6|2|2|2|1|https://127.0.0.1:1/|1");
  // Links: internal, then external, then JSON-LD addresses not stored before.
  EXPECT_EQ(q(db, "SELECT group_concat(link_type || ' ' || to_url, ', ') FROM (SELECT * FROM page_links WHERE run_id = " +
                      run + " ORDER BY link_type, to_url)"),
            "entity https://entity.test/org, external https://ext.test/a, external https://ext.test/b, internal " +
                site.url("/a") + ", internal " + site.url("/b"));
  // Findings as the rules produced them, readable through the command.
  auto findings = h.call("get_findings", R"({"runId":)" + run + "}");
  ASSERT_TRUE(findings.ok);
  // The findings stored for the run and those returned by get_findings are the same number.
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM findings WHERE run_id = " + run),
            std::to_string(json::parse_or_throw(findings.json).size()));
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM findings WHERE run_id = " + run + " AND category = 'Local'"), "0");

  // The one-page evidence: a canonical on this host (any scheme or port) is no conflict.
  auto evidence = h.call("get_run_evidence", R"({"runId":)" + run + "}");
  ASSERT_TRUE(evidence.ok);
  auto ev = json::parse_or_throw(evidence.json);
  EXPECT_EQ(ev["run_id"], std::stoll(run));
  EXPECT_EQ(ev["pages_crawled"], 1);
  EXPECT_EQ(ev["indexable_pages"], 1);
  EXPECT_EQ(ev["canonical_coverage_percent"], 100);
  EXPECT_EQ(ev["canonical_conflicts"], 0);
  EXPECT_EQ(ev["top_authority_pages"].dump(),
            R"([{"authority":100,"depth":0,"inbound_links":0,"url":")" + site.url("/") + R"("}])");
  // With one page crawled, the average response time is that page's own response_ms.
  EXPECT_EQ(ev["average_response_ms"], json::parse_or_throw(q(db, "SELECT response_ms FROM pages WHERE run_id = " + run)));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), "done");
}

// A canonical on another host counts as one conflict yet still covers the page; local mode fills
// the run's score_geo and the page's local_nap.
TEST(SinglePage, CanonicalOnAnotherSiteAndLocalRuns) {
  FixtureServer site;
  site.set("/", FixtureResponse::html(page_html("https://www.other.test/x")));
  CoreHarness h;
  SeedDb db(h.core().db());
  auto run = start(h, site.url("/"), /*local=*/true);
  auto ev = json::parse_or_throw(h.call("get_run_evidence", R"({"runId":)" + run + "}").json);
  EXPECT_EQ(ev["canonical_conflicts"], 1);
  EXPECT_EQ(ev["canonical_coverage_percent"], 100);
  EXPECT_EQ(q(db, "SELECT score_geo IS NOT NULL FROM runs WHERE id = " + run), "1");
  EXPECT_EQ(q(db, "SELECT local_nap IS NOT NULL FROM page_scores"), "1");
}

TEST(SinglePage, RefusedAnswersStoreTheirPageRowAndFail) {
  FixtureServer site;
  site.set("/missing", FixtureResponse::html("<title>Gone</title>", 404));
  site.set("/broken", {.status = 500, .body = "oops", .content_type = "text/plain"});
  site.set("/plain", {.body = "just text", .content_type = "text/plain; charset=utf-8",
                      .headers = {{"X-Robots-Tag", "noindex"}}});
  std::string deep;
  // 4,097 nested divs and one tag with 4,097 attributes push the markup past the analysis limits,
  // so these pages are refused after fetching.
  for (int i = 0; i < 4'097; ++i) deep += "<div>";
  site.set("/deep", FixtureResponse::html(deep));
  std::string wide = "<p";
  for (int i = 0; i < 4'097; ++i) wide += " a" + std::to_string(i);
  site.set("/wide", FixtureResponse::html(wide + ">x</p>"));
  CoreHarness h;
  SeedDb db(h.core().db());

  struct Case {
    std::string url;
    std::string status;  // stored run status
    std::string row;     // url|requested|status_code|fetch_error|content_type|x_robots_tag|sizes known
  };
  std::vector<Case> cases = {
      {site.url("/missing"), "failed:Crawl error: HTTP request failed with status 404.",
       site.url("/missing") + "|" + site.url("/missing") +
           "|404|HTTP request failed with status 404.|text/html; charset=utf-8|NULL|1"},
      {site.url("/broken"), "failed:Crawl error: HTTP request failed with status 500.",
       site.url("/broken") + "|" + site.url("/broken") + "|500|HTTP request failed with status 500.|text/plain|NULL|1"},
      {site.url("/plain"), "failed:Crawl error: The URL returned text/plain; charset=utf-8, not an HTML document.",
       site.url("/plain") + "|" + site.url("/plain") +
           "|200|The URL returned text/plain; charset=utf-8, not an HTML document.|text/plain; charset=utf-8|noindex|1"},
      {site.url("/deep"), "failed:Crawl error: The page's markup is too deeply nested to analyse.",
       site.url("/deep") + "|" + site.url("/deep") +
           "|200|The page's markup is too deeply nested to analyse.|text/html; charset=utf-8|NULL|1"},
      {site.url("/wide"), "failed:Crawl error: The page's markup has too many attributes to analyse.",
       site.url("/wide") + "|" + site.url("/wide") +
           "|200|The page's markup has too many attributes to analyse.|text/html; charset=utf-8|NULL|1"},
  };
  for (const auto& c : cases) {
    // Each refused case still stores its page row and fails the run with the page's fetch_error
    // behind "Crawl error: ".
    auto run = start(h, c.url);
    EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), c.status) << c.url;
    EXPECT_EQ(q(db, "SELECT url || '|' || requested_url || '|' || COALESCE(status_code, 'NULL') || '|' || fetch_error || '|' || "
                    "COALESCE(content_type, 'NULL') || '|' || COALESCE(x_robots_tag, 'NULL') || '|' || "
                    "(response_ms IS NOT NULL AND html_bytes IS NOT NULL AND depth = 0 AND indexable = 0 AND in_sitemap = 0) "
                    "FROM pages WHERE run_id = " + run),
              c.row)
        << c.url;
    // These counts span the whole database, so they also show that no earlier case of the loop
    // stored scores, findings, links or evidence.
    EXPECT_EQ(q(db, "SELECT (SELECT COUNT(*) FROM page_scores) + (SELECT COUNT(*) FROM findings) + "
                    "(SELECT COUNT(*) FROM page_links) + (SELECT COUNT(*) FROM run_evidence)"),
              "0");
    // A run without evidence answers the command with a JSON null.
    EXPECT_EQ(h.call("get_run_evidence", R"({"runId":)" + run + "}").json, "null");
  }
}

TEST(SinglePage, AParsePastItsCpuLimitStoresItsPageRowAndFails) {
  FixtureServer site;
  site.set("/costly", FixtureResponse::html(costly_markup()));
  ServiceConfig services;
  // The limit is 1 ms whatever the markup's size or the other argument, so the costly markup
  // always exceeds it.
  services.parse_cpu_limit = [](std::size_t, std::uint64_t) { return std::chrono::nanoseconds(std::chrono::milliseconds(1)); };
  CoreHarness h(services);
  SeedDb db(h.core().db());
  const auto run = start(h, site.url("/costly"));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run),
            "failed:Crawl error: The page's markup is too costly to analyse.");
  // html_bytes is still the full body size even though the parse was stopped.
  EXPECT_EQ(q(db, "SELECT url || '|' || status_code || '|' || fetch_error || '|' || html_bytes FROM pages WHERE run_id = " +
                      run),
            site.url("/costly") + "|200|The page's markup is too costly to analyse.|" +
                std::to_string(costly_markup().size()));
  EXPECT_EQ(q(db, "SELECT (SELECT COUNT(*) FROM page_scores) + (SELECT COUNT(*) FROM findings) + "
                  "(SELECT COUNT(*) FROM page_links) + (SELECT COUNT(*) FROM run_evidence)"),
            "0");
}

TEST(SinglePage, ConnectionRefusedAndTimeout) {
  std::string refused;
  {
    // The server is closed when this scope ends, so its address then refuses connections.
    FixtureServer gone;
    refused = gone.url("/");
  }
  FixtureServer slow;
  // The head is delayed ten times past the 300 ms timeout; the stored message still names 30
  // seconds whatever timeout is set.
  slow.set("/", {.body = "<title>late</title>", .delay_head = std::chrono::milliseconds(3000)});
  ServiceConfig services;
  services.http_request_timeout = std::chrono::milliseconds(300);
  CoreHarness h(services);
  SeedDb db(h.core().db());

  auto run = start(h, refused);
  auto status = q(db, "SELECT status FROM runs WHERE id = " + run);
  EXPECT_EQ(status.rfind("failed:Crawl error: Network error: ", 0), 0u) << status;
  // A network failure stores a page row with only the URLs and the error, and that error is
  // exactly the run's cause without its prefix.
  EXPECT_EQ(q(db, "SELECT url = requested_url AND url = '" + refused + "' AND status_code IS NULL AND "
                  "content_type IS NULL AND response_ms IS NULL AND html_bytes IS NULL AND "
                  "'failed:Crawl error: ' || fetch_error = (SELECT status FROM runs WHERE id = " + run + ") "
                  "FROM pages WHERE run_id = " + run),
            "1");

  auto late = start(h, slow.url("/"));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + late),
            "failed:Crawl error: The website did not respond within 30 seconds.");
  EXPECT_EQ(q(db, "SELECT fetch_error FROM pages WHERE run_id = " + late), "The website did not respond within 30 seconds.");
}

TEST(SinglePage, RedirectKeepsBothUrls) {
  FixtureServer site;
  site.set("/old", FixtureResponse::redirect("/new", 301));
  site.set("/new", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  CoreHarness h;
  SeedDb db(h.core().db());
  // After the 301, the page row keeps the final URL and the requested one, a URL_REDIRECTED
  // finding is stored, and the run stays on the target created for the requested URL.
  auto run = start(h, site.url("/old"));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), "done");
  EXPECT_EQ(q(db, "SELECT url || ' ' || requested_url FROM pages WHERE run_id = " + run),
            site.url("/new") + " " + site.url("/old"));
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM findings WHERE run_id = " + run + " AND code = 'URL_REDIRECTED'"), "1");
  EXPECT_EQ(q(db, "SELECT target_id FROM runs WHERE id = " + run),
            q(db, "SELECT id FROM targets WHERE root_url = '" + site.url("/old") + "'"));
}

TEST(SinglePage, CancellationWhileFetching) {
  FixtureServer site;
  CoreHarness h;
  SeedDb db(h.core().db());
  // The server cancels the run while answering, as a user would while the fetch is under way.
  auto cancel_then = [&](FixtureResponse response) {
    // The handler takes the database lock and cancels every crawling run before it answers, so the
    // cancel lands while the fetch is still open.
    return [&h, response](const palvin::testing::ReceivedRequest&) {
      auto guard = h.core().db().lock();
      (void)guard.conn().exec("UPDATE runs SET status = 'cancelled', completed_at = datetime('now') WHERE status LIKE 'crawling:%'");
      return response;
    };
  };
  site.set_handler("/fails", cancel_then(FixtureResponse::html("<title>x</title>", 404)));
  site.set_handler("/ok", cancel_then(FixtureResponse::html(page_html("https://127.0.0.1:1/"))));

  auto failed = start(h, site.url("/fails"));
  // A failed fetch on a cancelled run keeps the run cancelled but still stores the page row with
  // its error.
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + failed), "cancelled");
  EXPECT_EQ(q(db, "SELECT fetch_error FROM pages WHERE run_id = " + failed), "HTTP request failed with status 404.");

  auto ok = start(h, site.url("/ok"));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + ok), "cancelled");
  // A successful fetch on a cancelled run stores no page and no evidence.
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM pages WHERE run_id = " + ok), "0");
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM run_evidence WHERE run_id = " + ok), "0");
}

TEST(SinglePage, CancellationDuringAnalysisKeepsResults) {
  FixtureServer site;
  site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  CoreHarness h;
  SeedDb db(h.core().db());
  // A cancellation that lands right after the analysis began.
  db.exec("CREATE TEMP TRIGGER cancel_in_analysis AFTER UPDATE OF status ON runs WHEN NEW.status = 'analyzing:0:1' "
          "BEGIN UPDATE runs SET status = 'cancelled' WHERE id = NEW.id; END");
  auto run = start(h, site.url("/"));
  // The run stays cancelled without scores, yet the page, its scores, links and evidence are all
  // kept.
  EXPECT_EQ(q(db, "SELECT status || ' ' || (score_overall IS NULL) FROM runs WHERE id = " + run), "cancelled 1");
  EXPECT_EQ(q(db, "SELECT (SELECT COUNT(*) FROM pages) || ' ' || (SELECT COUNT(*) FROM page_scores) || ' ' || "
                  "(SELECT COUNT(*) > 0 FROM page_links) || ' ' || (SELECT COUNT(*) FROM run_evidence)"),
            "1 1 1 1");
}

// The audit is held in its analysis, right before its parse, by the before_page_parse hook
// while the run is cancelled (the cancel command: the stored status and the run's token) or
// the application quits, then let go. The cancel no longer stops it: it stores what an
// audit of the page stores and the run stays cancelled without scores. The quit still
// ends it: the run is interrupted and nothing is stored.
TEST(SinglePage, StoppedDuringItsAnalysis) {
  // What the run stored, in one comparable text (ids left out).
  const auto stored = [](SeedDb& db, const std::string& run) {
    // Rows are joined through the run's pages and sorted, so two runs of one page give equal text
    // whatever their ids.
    const std::string pages = "(SELECT id FROM pages WHERE run_id = " + run + ")";
    return q(db, "SELECT group_concat(url || ' ' || status_code || ' ' || (fetch_error IS NULL) || ' ' || indexable, ';') "
                 "FROM pages WHERE run_id = " + run) +
           "\n" + q(db, "SELECT score_overall FROM page_scores WHERE page_id IN " + pages) + "\n" +
           q(db, "SELECT group_concat(link_type || ' ' || to_url, ';') FROM (SELECT * FROM page_links WHERE run_id = " +
                     run + " ORDER BY link_type, to_url)") +
           "\n" + q(db, "SELECT group_concat(code, ';') FROM (SELECT code FROM findings WHERE run_id = " + run +
                             " ORDER BY code)") +
           "\n" + q(db, "SELECT json_extract(summary, '$.pages_crawled') || ' ' || "
                             "json_extract(summary, '$.top_authority_pages[0].url') FROM run_evidence WHERE run_id = " + run);
  };
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "cancel");
    FixtureServer site;
    site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
    HeldParses held;  // outlives the core, whose task calls it
    ServiceConfig services;
    services.before_page_parse = held.hook();
    CoreHarness h(services);
    SeedDb db(h.core().db());
    // localApplicable is left out, so this audit runs without the local checks.
    const auto started = h.call("start_audit", R"({"url":)" + json_quote(site.url("/")) + R"(,"mode":"SingleUrl"})");
    ASSERT_TRUE(started.ok) << started.json;
    const std::string run = started.json;
    // The hook has been reached, so the run is held right before its parse.
    held.wait_for_first();
    EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), "analyzing:0:1");

    if (quit) {
      // shutdown gives up after 50 ms and returns false, because the held audit is still running.
      EXPECT_FALSE(h.core().shutdown(std::chrono::milliseconds(50))) << "the held audit is still running";
    } else {
      ASSERT_TRUE(h.call("cancel_audit", R"({"runId":)" + run + "}").ok);
    }
    held.release();
    // Only after the release can the task finish, so wait_idle comes second.
    h.core().wait_idle();

    if (quit) {
      EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), db::run_failed_text(db::kInterruptedRunCause));
      EXPECT_EQ(q(db, "SELECT (SELECT COUNT(*) FROM pages) + (SELECT COUNT(*) FROM page_scores) + "
                      "(SELECT COUNT(*) FROM page_links) + (SELECT COUNT(*) FROM findings) + "
                      "(SELECT COUNT(*) FROM run_evidence)"),
                "0");
      continue;
    }
    EXPECT_EQ(q(db, "SELECT status || ' ' || (completed_at IS NOT NULL) || ' ' || (score_overall IS NULL) "
                    "FROM runs WHERE id = " + run),
              "cancelled 1 1");
    // The same page audited to its end stores the same rows.
    const auto done = start(h, site.url("/"));
    ASSERT_EQ(q(db, "SELECT status FROM runs WHERE id = " + done), "done");
    const std::string kept = stored(db, run);
    EXPECT_EQ(kept, stored(db, done));
    EXPECT_NE(kept.find("internal " + site.url("/a")), std::string::npos) << kept;
    // "1 <url>" is the evidence line: one page crawled, with this page as the top authority page.
    EXPECT_NE(kept.find("1 " + site.url("/")), std::string::npos) << "the evidence: " << kept;
    EXPECT_NE(q(db, "SELECT COUNT(*) FROM findings WHERE run_id = " + run), "0");
  }
}

TEST(SinglePage, FailedCommitLeavesNothingAndFailsTheRun) {
  FixtureServer site;
  site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  CoreHarness h;
  SeedDb db(h.core().db());
  // Refusing the evidence insert, one of the last writes, shows the whole store is undone: no rows
  // remain and the run fails with the database error as its cause.
  db.exec("CREATE TEMP TRIGGER refuse_evidence BEFORE INSERT ON run_evidence BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto run = start(h, site.url("/"));
  EXPECT_EQ(q(db, "SELECT status FROM runs WHERE id = " + run), "failed:Database error: disk says no");
  EXPECT_EQ(q(db, "SELECT (SELECT COUNT(*) FROM pages) + (SELECT COUNT(*) FROM page_scores) + "
                  "(SELECT COUNT(*) FROM page_links) + (SELECT COUNT(*) FROM findings) + (SELECT COUNT(*) FROM run_evidence)"),
            "0");
}

TEST(SinglePage, TwoRunsOfAChangingPageCompare) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("<html><body><p>short</p></body></html>"));
  CoreHarness h;
  auto first = start(h, site.url("/"));
  // The second run audits a richer page at the same URL, so it has the first run as its baseline.
  site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  auto second = start(h, site.url("/"));

  auto c = h.call("get_run_comparison", R"({"runId":)" + second + "}");
  ASSERT_TRUE(c.ok) << c.json;
  auto cmp = json::parse_or_throw(c.json);
  ASSERT_TRUE(cmp.is_object()) << c.json;
  EXPECT_EQ(cmp["baseline_run_id"], std::stoll(first));
  EXPECT_EQ(cmp["pages_delta"], 0);
  EXPECT_TRUE(cmp["score_delta"]["local"].is_null());
  // The bare first page lacked a title and an h1; the second has both.
  auto resolved = cmp["resolved_findings"].dump();
  EXPECT_NE(resolved.find("TITLE_MISSING"), std::string::npos) << c.json;
  EXPECT_GT(cmp["score_delta"]["seo"].get<int>(), 0) << c.json;
  // The first run has no earlier run to compare with, so the comparison is a JSON null.
  EXPECT_EQ(h.call("get_run_comparison", R"({"runId":)" + first + "}").json, "null");
}

TEST(SinglePage, DevhostInvokeWaitsForTheRun) {
  FixtureServer site;
  site.set("/", FixtureResponse::html(page_html("https://127.0.0.1:1/")));
  palvin::testing::TempDir dir;
  // PALVIN_DEVHOST is the path of the devhost binary; --data points it at a fresh directory so
  // this run shares no database with the harness.
  std::string base = std::string(PALVIN_DEVHOST) + " invoke ";
  std::string data = " --data " + dir.path().string();
  auto started = run_command(base + "start_audit '{\"url\":\"" + site.url("/") +
                     "\",\"mode\":\"SingleUrl\",\"localApplicable\":true}' --wait" + data);
  ASSERT_EQ(started.code, 0) << started.out;
  auto r = json::parse_or_throw(started.out);
  EXPECT_EQ(r["status"], "Done") << started.out;
  ASSERT_TRUE(r["scores"].is_object());
  EXPECT_FALSE(r["scores"]["local"].is_null());
  auto id = std::to_string(r["id"].get<std::int64_t>());

  auto again = run_command(base + "get_run '{\"runId\":" + id + "}'" + data);
  // get_run prints exactly what start_audit --wait printed for the finished run.
  EXPECT_EQ(again.out, started.out);
  auto findings = run_command(base + "get_findings '{\"runId\":" + id + "}'" + data);
  ASSERT_EQ(findings.code, 0);
  EXPECT_TRUE(json::parse_or_throw(findings.out).is_array());
  auto evidence = run_command(base + "get_run_evidence '{\"runId\":" + id + "}'" + data);
  ASSERT_EQ(evidence.code, 0);
  EXPECT_EQ(json::parse_or_throw(evidence.out)["top_authority_pages"][0]["url"], site.url("/"));

  // A failing run ends the wait too, with its Failed status.
  auto failed = run_command(base + "start_audit '{\"url\":\"" + site.url("/nope") + "\",\"mode\":\"SingleUrl\"}' --wait" + data);
  ASSERT_EQ(failed.code, 0) << failed.out;
  EXPECT_NE(failed.out.find(R"("status":{"Failed":{"cause":"Crawl error: HTTP request failed with status 404."}})"),
            std::string::npos)
      << failed.out;
}
