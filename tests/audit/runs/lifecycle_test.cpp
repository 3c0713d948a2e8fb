#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "audit/runs/lifecycle.hpp"
#include "app/core.hpp"
#include "audit/seed.hpp"
#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"

using namespace palvin;
using palvin::testing::CoreHarness;
using palvin::testing::SeedDb;

namespace {

// Services whose HTTP requests, whatever their host, go to a closed loopback port: the
// started runs fail fast and nothing leaves the machine.
ServiceConfig loopback_only() {
  int closed_port = 0;
  {
    palvin::testing::FixtureServer gone;
    closed_port = gone.port();
  }
  ServiceConfig services;
  services.connect_to = {"::127.0.0.1:" + std::to_string(closed_port)};
  return services;
}

std::string start_args(const std::string& url, const std::string& mode, const std::string& extra = "") {
  return R"({"url":)" + json_quote(url) + R"(,"mode":)" + mode + extra + "}";
}

}  // namespace

TEST(AuditUrl, ValidationAndSiteKeys) {
  struct Case {
    const char* in;
    const char* single;  // site key of a single-page run, or the refusal text
    const char* crawl;   // site key of a site crawl
  };
  const Case cases[] = {
      {"https://a.test/x/y?q=1#frag", "https://a.test/x/y?q=1", "https://a.test/"},
      {"  HTTP://A.Test:80/x?#f \n", "http://a.test/x?", "http://a.test/"},
      {"http://a.test", "http://a.test/", "http://a.test/"},
      {"https://a.test:8443/p/#", "https://a.test:8443/p/", "https://a.test:8443/"},
      {"\u00a0https://b.test/q?x=1\u3000", "https://b.test/q?x=1", "https://b.test/"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/", "http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    auto v = audit::validate_audit_url(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().display();
    EXPECT_EQ(audit::site_key(*v, audit::SingleUrlMode{}), c.single) << c.in;
    EXPECT_EQ(audit::site_key(*v, audit::SiteCrawlMode{5}), c.crawl) << c.in;
  }
}

TEST(AuditUrl, Refusals) {
  struct Case {
    const char* in;
    const char* text;
  };
  const Case cases[] = {
      {"not a url", "not a url"},
      {"  /relative ", "  /relative "},
      {"", ""},
      {"http://", "http://"},
      {"ftp://a.test/", "Only absolute HTTP and HTTPS URLs are supported."},
      {"mailto:someone@a.test", "Only absolute HTTP and HTTPS URLs are supported."},
      {"file:///etc/passwd", "Only absolute HTTP and HTTPS URLs are supported."},
      {"HTTPS://user:secret@a.test/", "URLs with a user name or password are not supported."},
      {"https://user@a.test/", "URLs with a user name or password are not supported."},
      {"https://:pw@a.test/", "URLs with a user name or password are not supported."},
      {nullptr, "The URL is too long."},  // 8,193 bytes, below
  };
  const std::string too_long = "https://a.test/" + std::string(8'193 - 15, 'x');
  for (const auto& c : cases) {
    const std::string in = c.in ? c.in : too_long;
    auto v = audit::validate_audit_url(in);
    ASSERT_FALSE(v.ok()) << in.substr(0, 80);
    EXPECT_EQ(v.error().kind(), AppError::Kind::InvalidUrl) << in.substr(0, 80);
    EXPECT_EQ(v.error().text(), c.text) << in.substr(0, 80);
  }
}

TEST(AuditUrl, LengthLimitCountsTheArgumentBytes) {
  const std::string at_limit = "https://a.test/" + std::string(8'192 - 15, 'x');
  ASSERT_EQ(at_limit.size(), 8'192u);
  EXPECT_TRUE(audit::validate_audit_url(at_limit).ok());
  // White space counts: the argument, not the trimmed text, is measured.
  const auto padded = audit::validate_audit_url(" " + at_limit);
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error().text(), "The URL is too long.");
  // A huge unparsable argument is refused without being repeated.
  const auto huge = audit::validate_audit_url(std::string(10'000'000, '%'));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "The URL is too long.");
}

TEST(StartAudit, RefusalsAnswerTheirErrorsAndAddNoRun) {
  CoreHarness h(loopback_only());
  SeedDb db(h.core().db());
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {start_args("::nonsense", R"({"Competitor":{"competitors":[],"max_pages_each":1}})"),
       R"({"type":"Crawl","message":"Competitor crawling is not available yet. Run a site or single-page audit."})"},
      {start_args("ftp://a.test/", R"("SingleUrl")"),
       R"({"type":"InvalidUrl","message":"Only absolute HTTP and HTTPS URLs are supported."})"},
      {start_args(" nope ", R"("SingleUrl")"), R"({"type":"InvalidUrl","message":" nope "})"},
      {start_args("https://me:pw@a.test/", R"({"SiteCrawl":{"max_pages":3}})"),
       R"({"type":"InvalidUrl","message":"URLs with a user name or password are not supported."})"},
      {start_args("https://a.test/", R"("SiteCrawl")"),
       R"("invalid args `mode` for command `start_audit`: invalid type: unit variant, expected struct variant AuditMode::SiteCrawl")"},
      {start_args("https://a.test/" + std::string(10'000'000, 'x'), R"({"SiteCrawl":{"max_pages":3}})"),
       R"({"type":"InvalidUrl","message":"The URL is too long."})"},
      {start_args("https://a.test/", R"({"Crawl":{}})"),
       R"("invalid args `mode` for command `start_audit`: unknown variant `Crawl`, expected one of `SingleUrl`, `SiteCrawl`, `Competitor`")"},
  };
  for (const auto& c : cases) {
    auto r = h.call("start_audit", c.args);
    EXPECT_FALSE(r.ok) << c.args.substr(0, 120);
    EXPECT_EQ(r.json, c.want) << c.args.substr(0, 120);
  }
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM runs"), "0");
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM targets"), "0");
}

TEST(StartAudit, StoresTheRunUnderItsSiteKey) {
  CoreHarness h(loopback_only());
  SeedDb db(h.core().db());
  auto crawl = h.call("start_audit", start_args("HTTPS://A.test/x/y?q=1#f", R"({"SiteCrawl":{"max_pages":0}})"));
  ASSERT_TRUE(crawl.ok) << crawl.json;
  auto single =
      h.call("start_audit", start_args("https://a.test/x/y?q=1#f", R"({"SingleUrl":null})", R"(,"localApplicable":null)"));
  ASSERT_TRUE(single.ok) << single.json;
  auto local = h.call("start_audit", start_args("https://a.test/z", R"("SingleUrl")", R"(,"localApplicable":true,"extra":1)"));
  ASSERT_TRUE(local.ok) << local.json;
  h.core().wait_idle();

  EXPECT_EQ(db.text("SELECT group_concat(root_url, ' | ') FROM (SELECT root_url FROM targets ORDER BY id)"),
            "https://a.test/ | https://a.test/x/y?q=1 | https://a.test/z");
  EXPECT_EQ(db.text("SELECT mode || ' ' || local_applicable FROM runs WHERE id = " + crawl.json),
            R"({"SiteCrawl":{"max_pages":0}} 0)");
  EXPECT_EQ(db.text("SELECT mode || ' ' || local_applicable FROM runs WHERE id = " + single.json), R"("SingleUrl" 0)");
  EXPECT_EQ(db.text("SELECT local_applicable FROM runs WHERE id = " + local.json), "1");
  EXPECT_EQ(db.text("SELECT created_at IS NOT NULL FROM runs WHERE id = " + crawl.json), "1");
  // The crawl's task ran to its end: with its start page unreachable no page was analysed,
  // so the run failed with the start page's reason and stored no page.
  EXPECT_EQ(db.text("SELECT substr(status, 1, 87) FROM runs WHERE id = " + crawl.json),
            "failed:Crawl error: The site crawl did not produce any auditable pages. Network error: ");
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM pages WHERE run_id = " + crawl.json), "0");
  EXPECT_EQ(db.text("SELECT score_overall FROM runs WHERE id = " + crawl.json), "NULL");
  EXPECT_EQ(db.text("SELECT completed_at IS NOT NULL FROM runs WHERE id = " + crawl.json), "1");
  EXPECT_EQ(db.text("SELECT substr(status, 1, 35) FROM runs WHERE id = " + single.json),
            "failed:Crawl error: Network error: ");
}

TEST(StartAudit, OneActiveRunPerSiteKey) {
  CoreHarness h(loopback_only());
  SeedDb db(h.core().db());
  std::vector<std::shared_ptr<audit::LiveRuns::Entry>> live;  // seeded runs whose task is "alive"
  auto root = db.target("https://a.test/");
  live.push_back(h.core().live_runs().add(db.run(root, "crawling:2:10", R"({"SiteCrawl":{"max_pages":10}})")));

  for (const char* mode : {R"({"SiteCrawl":{"max_pages":5}})", R"("SingleUrl")"}) {
    auto r = h.call("start_audit", start_args("https://a.test/", mode));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, R"({"type":"Crawl","message":"An audit is already running for this site."})") << mode;
  }
  // Another page of the site is a site of its own.
  auto other = h.call("start_audit", start_args("https://a.test/other", R"("SingleUrl")"));
  EXPECT_TRUE(other.ok) << other.json;
  h.core().wait_idle();

  // A refused start keeps (or leaves) its target row; a fresh target is left behind too.
  auto fresh = db.target("https://b.test/page");
  live.push_back(h.core().live_runs().add(db.run(fresh, "pending")));
  EXPECT_FALSE(h.call("start_audit", start_args("https://b.test/page", R"("SingleUrl")")).ok);
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM runs WHERE target_id = " + std::to_string(root)), "1");
  EXPECT_EQ(db.text("SELECT COUNT(*) FROM targets"), "3");

  // Every active status blocks; ended ones do not.
  struct Case {
    const char* status;
    bool blocks;
  };
  const Case cases[] = {{"pending", true},  {"scoring", true},   {"analyzing:0:1", true}, {"crawling:", true},
                        {"done", false},    {"cancelled", false}, {"failed:x", false},    {"Pending", false}};
  int n = 0;
  for (const auto& c : cases) {
    std::string url = "https://c.test/" + std::to_string(n++);
    live.push_back(h.core().live_runs().add(db.run(db.target(url), c.status)));
    auto r = h.call("start_audit", start_args(url, R"("SingleUrl")"));
    EXPECT_EQ(r.ok, !c.blocks) << c.status << " " << r.json;
  }
  h.core().wait_idle();
}

TEST(StartAudit, AnActiveRunWithoutALiveTaskIsMarkedInterrupted) {
  CoreHarness h(loopback_only());
  SeedDb db(h.core().db());
  // Runs left active by tasks that ended without their last write (the database was held by
  // another program): nothing in this process is working on them.
  auto site = db.target("https://a.test/");
  auto stuck = db.run(site, "crawling:3:10", R"({"SiteCrawl":{"max_pages":10}})");
  auto other_site = db.target("https://b.test/");
  auto untouched = db.run(other_site, "analyzing:1:2");
  auto ended = db.run(site, "done");

  auto r = h.call("start_audit", start_args("https://a.test/", R"({"SiteCrawl":{"max_pages":5}})"));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(stuck)),
            "failed:Audit was interrupted before completion.");
  EXPECT_EQ(db.text("SELECT completed_at IS NOT NULL FROM runs WHERE id = " + std::to_string(stuck)), "1");
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(untouched)), "analyzing:1:2");
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(ended)), "done");

  // While the new run's task lives, a further start is refused; once it has ended, the site
  // can be audited again.
  auto again = h.call("start_audit", start_args("https://a.test/", R"("SingleUrl")"));
  if (!again.ok) {
    EXPECT_EQ(again.json, R"({"type":"Crawl","message":"An audit is already running for this site."})");
  }
  h.core().wait_idle();
  EXPECT_FALSE(h.core().live_runs().contains(std::stoll(r.json)));
  auto after = h.call("start_audit", start_args("https://a.test/", R"("SingleUrl")"));
  EXPECT_TRUE(after.ok) << after.json;
  h.core().wait_idle();
}

TEST(CancelAudit, AnswersNullAndKeepsCancellationThroughLaterFailure) {
  CoreHarness h;
  SeedDb db(h.core().db());
  auto t = db.target("https://a.test/");
  auto run = db.run(t, "crawling:0:1");
  auto done = db.run(t, "done");

  auto r = h.call("cancel_audit", R"({"runId":)" + std::to_string(run) + "}");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(h.call("cancel_audit", R"({"runId":)" + std::to_string(done) + "}").json, "null");
  EXPECT_EQ(h.call("cancel_audit", R"({"runId":987654})").json, "null");
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(done)), "done");

  // The run's task fails after the cancellation: the status stays "cancelled".
  audit::AuditContext ctx{h.core().db(), h.core().services(), h.core().live_runs()};
  auto u = audit::validate_audit_url("https://a.test/");
  ASSERT_TRUE(u.ok());
  audit::run_audit_task(ctx, run, *u, false, audit::SiteCrawlMode{3});
  EXPECT_EQ(db.text("SELECT status FROM runs WHERE id = " + std::to_string(run)), "cancelled");
}

TEST(StartAudit, ConcurrentStartsOfOneSiteLetOneThrough) {
  palvin::testing::FixtureServer site;
  CoreHarness h;
  SeedDb db(h.core().db());
  // The page answers only once every start has answered: the first run is active throughout.
  palvin::testing::Gate all_answered;
  site.set_handler("/", [opened = all_answered.opened()](const palvin::testing::ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(2));
    return palvin::testing::FixtureResponse::html("<title>slow</title>");
  });
  constexpr int kStarts = 8;
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  std::vector<CommandReply> replies;
  for (int i = 0; i < kStarts; ++i) {
    h.core().dispatch("start_audit", start_args(site.url("/"), R"("SingleUrl")"), [&](CommandReply r) {
      std::lock_guard lk(mu);
      replies.push_back(std::move(r));
      ++answered;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return answered == kStarts; });
  }
  all_answered.open();
  int ok = 0;
  for (const auto& r : replies) {
    if (r.ok) {
      ++ok;
    } else {
      EXPECT_EQ(r.json, R"({"type":"Crawl","message":"An audit is already running for this site."})");
    }
  }
  EXPECT_EQ(ok, 1);
  h.core().wait_idle();
  EXPECT_EQ(db.text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT target_id) FROM runs"), "1 1");
}
