// Backlink discovery end to end through the dev host's command line: a site audited first,
// whose external links lead to three fixture hosts on loopback; discovery with and without
// --allow-loopback-destinations, followed with --wait; and SIGTERM to `serve` while an audit
// and a discovery wait on the network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "links/discovery_crawl.hpp"
#include "links_db.hpp"
#include "support/devhost_serve_process.hpp"
#include "support/fixture_server.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace palvin::links {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

// Runs `devhost invoke CMD 'ARGS' [switches] --data DIR`; the arguments never hold a quote.
nlohmann::json invoke(const std::filesystem::path& data, const std::string& cmd, const std::string& args,
                      const std::string& switches = "") {
  const auto o = testing::run_command(
      fmt::format("{} invoke {} '{}' {} --data '{}'", PALVIN_DEVHOST, cmd, args, switches, data.string()));
  EXPECT_EQ(o.code, 0) << cmd << " " << args << ": " << o.out;
  return nlohmann::json::parse(o.out, nullptr, false);
}

TEST(DevhostDiscovery, AuditedSiteThenDiscoveryOverLoopbackHosts) {
  testing::TempDir dir;
  FixtureServer site("127.0.0.1");
  FixtureServer a("127.0.0.2");  // links back (followed); 25 pages
  FixtureServer b("127.0.0.3");  // links back nofollow; robots.txt disallows /private
  FixtureServer c("127.0.0.4");  // no link back
  const std::string back = site.url("/");

  site.set("/", FixtureResponse::html(fmt::format(
                    R"(<html><head><title>Home</title></head><body><a href="{}">A</a> <a href="{}">B</a> )"
                    R"(<a href="{}">C</a></body></html>)",
                    a.url("/"), b.url("/"), c.url("/"))));
  std::string a_home = fmt::format(R"(<a href="{}">Great site</a>)", back);
  for (int i = 1; i <= 24; ++i) {
    a_home += fmt::format(R"(<a href="/p{}">p{}</a>)", i, i);
    a.set(fmt::format("/p{}", i), FixtureResponse::html("<p>page</p>"));
  }
  a.set("/", FixtureResponse::html(a_home));
  b.set("/robots.txt", FixtureResponse::text("User-agent: *\nDisallow: /private\n"));
  b.set("/", FixtureResponse::html(fmt::format(
                 R"(<a rel="nofollow" href="{}">Sponsor</a><a href="/private/x">x</a><a href="/open">o</a>)", back)));
  b.set("/open", FixtureResponse::html("<p>open</p>"));
  c.set("/", FixtureResponse::html("<p>nothing here</p>"));

  // The audit that gives discovery its seeds.
  const auto run = invoke(dir.path(), "start_audit",
                          fmt::format(R"({{"url":"{}","mode":{{"SiteCrawl":{{"max_pages":1}}}},"localApplicable":false}})",
                                      back),
                          "--wait");
  ASSERT_EQ(run.value("status", nlohmann::json()), "Done") << run.dump();
  const auto target = run.at("target_id").get<std::int64_t>();
  const std::string target_args = fmt::format(R"({{"targetId":{}}})", target);

  // Without the switch every seed is a loopback destination and is skipped.
  const auto refused = invoke(dir.path(), "start_backlink_discovery", target_args, "--wait");
  EXPECT_EQ(refused["status"], "Done") << refused.dump();
  EXPECT_EQ(refused["pages_scanned"], 0);
  EXPECT_EQ(refused["detail"], std::string(kDiscoveryCompleteText));
  EXPECT_TRUE(a.requests().empty());
  EXPECT_TRUE(b.requests().empty());
  EXPECT_TRUE(c.requests().empty());

  const auto d = invoke(dir.path(), "start_backlink_discovery",
                        fmt::format(R"({{"targetId":{},"maxPages":50}})", target),
                        "--wait --allow-loopback-destinations");
  EXPECT_EQ(d["status"], "Done") << d.dump();
  EXPECT_EQ(d["detail"], std::string(kDiscoveryCompleteText));
  EXPECT_EQ(d["max_pages"], 50);
  EXPECT_EQ(d["pages_scanned"], 23);  // 20 of A, 2 of B, 1 of C
  EXPECT_EQ(d["sources_found"], 2);
  EXPECT_FALSE(d["completed_at"].is_null());
  EXPECT_EQ(b.hits("/private/x"), 0u);

  const auto list = invoke(dir.path(), "list_backlinks", target_args);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  std::set<std::string> seen;
  for (const auto& bl : list) {
    EXPECT_EQ(bl["origin"], "Discovered");
    seen.insert(bl["source_url"].get<std::string>() + " " + bl["status"].get<std::string>() + " " +
                bl["anchor_text"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::set<std::string>{a.url("/") + " Live Great site", b.url("/") + " Nofollow Sponsor"}));

  const auto insights = invoke(dir.path(), "get_link_insights", target_args);
  EXPECT_EQ(insights["external_links"], 3);
  EXPECT_EQ(insights["backlinks_total"], 2);
  EXPECT_EQ(insights["backlinks_live"], 1);
  EXPECT_EQ(insights["backlinks_nofollow"], 1);
  EXPECT_EQ(insights["backlinks_missing"], 0);

  // The frontier log of the second job.
  auto opened = db::open_database(dir.path());
  ASSERT_TRUE(opened.ok());
  auto& store = **opened;
  const auto job = d["id"].get<std::int64_t>();
  const auto count = [&](const std::string& where) {
    return testing::sql_text(store, fmt::format("SELECT COUNT(*) FROM backlink_frontier WHERE discovery_id = {} AND {}",
                                                job, where));
  };
  EXPECT_EQ(count("status = 'skipped' AND detail = 'Host page limit reached.'"), "5");
  EXPECT_EQ(count(fmt::format("status = 'skipped' AND detail = 'Disallowed by robots.txt.' AND url = '{}'",
                              b.url("/private/x"))),
            "1");
  EXPECT_EQ(count("status = 'done'"), "23");
  EXPECT_EQ(count("status = 'pending'"), "0");
}

// The time bound only catches a wait for the held answer, which would come after a minute.
TEST(DevhostServeQuit, SigtermEndsWhileAnAuditAndADiscoveryWait) {
  testing::TempDir dir;
  FixtureServer site("127.0.0.1");
  auto dripping = FixtureResponse::html("<p>slow</p>");
  dripping.delay_head = std::chrono::milliseconds(60'000);
  site.set("/", dripping);
  const auto wait_for_hits = [&](std::size_t n) {
    for (int i = 0; i < 6'000 && site.hits("/") < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  auto serve = std::make_unique<testing::DevhostServeProcess>(PALVIN_DEVHOST, dir.path(),
                                                              std::vector<std::string>{"--allow-loopback-destinations"});
  ASSERT_GT(serve->port(), 0);
  httplib::Client client("127.0.0.1", serve->port());
  const auto audit = client.Post("/__ipc/start_audit",
                                 fmt::format(R"({{"url":"{}","mode":{{"SiteCrawl":{{"max_pages":5}}}}}})", site.url("/")),
                                 "application/json");
  ASSERT_TRUE(audit && audit->status == 200) << (audit ? audit->body : "no answer");
  wait_for_hits(1);
  // The discovery finds no completed audit and reads the site's root page.
  const auto discovery = client.Post("/__ipc/start_backlink_discovery", R"({"targetId":1})", "application/json");
  ASSERT_TRUE(discovery && discovery->status == 200) << (discovery ? discovery->body : "no answer");
  wait_for_hits(2);
  ASSERT_EQ(site.hits("/"), 2u);
  const auto quit_at = std::chrono::steady_clock::now();
  serve.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - quit_at, std::chrono::milliseconds(15'000));
}

}  // namespace
}  // namespace palvin::links
