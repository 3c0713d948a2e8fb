// A site audit through the dev host's command line, as a user of the core would run it:
// start with --wait, then read the run's evidence, findings and pages with further commands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixture_site.hpp"
#include "support/temp_dir.hpp"

namespace palvin {
namespace {

struct Output {
  int code = -1;
  std::string out;
};

// Runs `devhost invoke CMD 'ARGS' [--wait] --data DIR [SWITCHES]`; the arguments never hold
// a quote.
Output invoke(const std::filesystem::path& data, const std::string& cmd, const std::string& args, bool wait = false,
              const std::string& switches = "") {
  const std::string line = fmt::format("{} invoke {} '{}'{} --data '{}' {}", PALVIN_DEVHOST, cmd, args,
                                       wait ? " --wait" : "", data.string(), switches);
  Output o;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return o;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
  const int st = pclose(p);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

nlohmann::json invoke_json(const std::filesystem::path& data, const std::string& cmd, const std::string& args,
                           bool wait = false, const std::string& switches = "") {
  const Output o = invoke(data, cmd, args, wait, switches);
  EXPECT_EQ(o.code, 0) << cmd << " " << args;
  return nlohmann::json::parse(o.out, nullptr, false);
}

std::set<std::string> codes_of(const nlohmann::json& findings) {
  std::set<std::string> out;
  for (const auto& f : findings) out.insert(f.at("code").get<std::string>());
  return out;
}

TEST(DevhostSiteAudit, FixtureSiteThenABudgetOfFive) {
  testing::TempDir dir;
  testing::FixtureSite fx;

  // The fastest crawl rate keeps the polite pacing short.
  nlohmann::json settings = invoke_json(dir.path(), "get_settings", "{}");
  settings["crawl"]["rate_limit_rps"] = 20.0;
  ASSERT_EQ(invoke(dir.path(), "save_settings", nlohmann::json{{"settings", settings}}.dump()).code, 0);

  // Runs a site audit to its end and returns its id and evidence.
  auto audit = [&](int max_pages) {
    const std::string args = fmt::format(
        R"({{"url":"{}","mode":{{"SiteCrawl":{{"max_pages":{}}}}},"localApplicable":false}})", fx.start_url(), max_pages);
    const nlohmann::json run = invoke_json(dir.path(), "start_audit", args, true);
    EXPECT_EQ(run.value("status", nlohmann::json()), "Done") << run.dump();
    const auto id = run.value("id", std::int64_t{0});
    return std::make_pair(id, invoke_json(dir.path(), "get_run_evidence", fmt::format(R"({{"runId":{}}})", id)));
  };
  auto findings = [&](std::int64_t id) {
    return codes_of(invoke_json(dir.path(), "get_findings", fmt::format(R"({{"runId":{}}})", id)));
  };

  const auto [id, ev] = audit(50);
  EXPECT_EQ(ev.at("pages_crawled"), 13);
  EXPECT_EQ(ev.at("pages_failed"), 3);
  EXPECT_EQ(ev.at("indexable_pages"), 8);
  EXPECT_EQ(ev.at("sitemap_urls"), 4);
  EXPECT_EQ(ev.at("sitemap_coverage_percent"), 63);
  EXPECT_EQ(ev.at("canonical_conflicts"), 1);
  EXPECT_EQ(ev.at("duplicate_title_groups"), 1);
  EXPECT_EQ(ev.at("duplicate_content_groups"), 1);
  EXPECT_EQ(ev.at("orphan_pages"), 1);
  EXPECT_EQ(ev.at("crawl_budget_reached"), false);

  const auto codes = findings(id);
  for (const char* code : {"PAGE_FETCH_FAILED", "SITEMAP_COVERAGE_GAP", "CANONICAL_CONFLICTS", "DUPLICATE_TITLES",
                           "DUPLICATE_CONTENT", "ORPHAN_PAGES"}) {
    EXPECT_TRUE(codes.count(code)) << code;
  }
  for (const char* code : {"SITEMAP_MISSING", "SITEMAP_SCAN_LIMIT_REACHED", "CRAWL_BUDGET_REACHED"}) {
    EXPECT_FALSE(codes.count(code)) << code;
  }

  const auto [id2, ev2] = audit(5);
  EXPECT_EQ(ev2.at("pages_crawled"), 5);
  EXPECT_EQ(ev2.at("crawl_budget_reached"), true);
  EXPECT_TRUE(findings(id2).count("CRAWL_BUDGET_REACHED"));
}

TEST(DevhostSiteAudit, LoopbackCountedPublicKeepsTheRunOffOtherLocalAddresses) {
  // With --allow-loopback-destinations a start on 127.0.0.2 counts as public, so the run's
  // hop to an IPv4-mapped form of loopback (never public, though it reaches this machine) is
  // refused before it connects.
  auto inner = std::make_unique<testing::FixtureServer>("127.0.0.1");
  inner->set("/landing", testing::FixtureResponse::html("<title>Inner</title>"));
  testing::FixtureServer site("127.0.0.2");
  site.set("/", testing::FixtureResponse::html("<title>Home</title><a href=\"/hop\">hop</a>"));
  const std::string to = "http://[::ffff:127.0.0.1]:" + std::to_string(inner->port()) + "/landing";
  site.set("/hop", testing::FixtureResponse::redirect(to));
  testing::TempDir dir;

  const std::string args = fmt::format(
      R"({{"url":"{}","mode":{{"SiteCrawl":{{"max_pages":5}}}},"localApplicable":false}})", site.url("/"));
  const nlohmann::json run = invoke_json(dir.path(), "start_audit", args, true, "--allow-loopback-destinations");
  EXPECT_EQ(run.value("status", nlohmann::json()), "Done") << run.dump();
  const nlohmann::json pages =
      invoke_json(dir.path(), "get_run_pages", fmt::format(R"({{"runId":{}}})", run.value("id", std::int64_t{0})));
  std::map<std::string, nlohmann::json> errors;
  for (const auto& p : pages.at("pages")) errors[p.at("requested_url").get<std::string>()] = p.at("fetch_error");
  EXPECT_EQ(errors[site.url("/")], nullptr);
  EXPECT_EQ(errors[site.url("/hop")], "Private or local network destinations are not crawled.");
  EXPECT_TRUE(inner->requests().empty());
}

}  // namespace
}  // namespace palvin
