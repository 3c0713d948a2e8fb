// Backlink verification: URL reading, source inspection, the manual check against fixture
// hosts on loopback, and the stored list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "html/markup_bounds.hpp"
#include "links/backlink.hpp"
#include "links/discovery_crawl.hpp"
#include "links/verify.hpp"
#include "links_db.hpp"
#include "support/costly_markup.hpp"
#include "support/fixture_server.hpp"

namespace palvin::links {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;

// The inspection flattened into one comparable line.
std::string flat(const SourceInspection& v) {
  return fmt::format("{}|{}|{}|{}|{}", variant_name(v.status), v.anchor_text.value_or("-"), v.rel.value_or("-"),
                     v.http_status ? std::to_string(*v.http_status) : "-", v.detail.value_or("-"));
}

struct InspectCase {
  const char* why;
  const char* html;
  const char* want;
};

TEST(InspectSourceHtml, Table) {
  const auto base = *url::parse("https://source.example/blog/post");
  const auto target = *url::parse("https://site.example/");
  const InspectCase cases[] = {
      {"plain followed link", R"(<a href="https://site.example/x">Site</a>)", "Live|Site|-|200|-"},
      {"rel tokens in any case", R"(<a href="https://site.example/" rel="NoFollow UGC">x</a>)",
       "Nofollow|x|NoFollow UGC|200|-"},
      {"tokens need white space", R"(<a href="https://site.example/" rel="nofollow,noopener">x</a>)",
       "Live|x|nofollow,noopener|200|-"},
      {"tab and line feed separate tokens", "<a href=\"https://site.example/\" rel=\"ugc\tnofollow\n\">x</a>",
       "Nofollow|x|ugc\tnofollow\n|200|-"},
      {"empty rel stays empty", R"(<a href="https://site.example/" rel="">x</a>)", "Live|x||200|-"},
      {"first link wins",
       R"(<a href="http://site.example/a" rel="nofollow">one</a><a href="https://site.example/b">two</a>)",
       "Nofollow|one|nofollow|200|-"},
      {"anchor text collapsed across elements",
       "<a href=\"https://site.example/\"><span>Read</span><b>  more </b></a>", "Live|Read more|-|200|-"},
      {"image only has no anchor text", R"(<a href="https://site.example/"><img src="a.png" alt="A"></a>)",
       "Live|-|-|200|-"},
      {"relative link resolves to the source host", R"(<a href="/site.example/">x</a>)",
       "Missing|-|-|200|No link to the audited domain was found in the source HTML."},
      {"other port and scheme match", R"(<a href="http://site.example:8080/">x</a>)", "Live|x|-|200|-"},
      {"www form is another host", R"(<a href="https://www.site.example/">x</a>)",
       "Missing|-|-|200|No link to the audited domain was found in the source HTML."},
      {"mailto never matches", R"(<a href="mailto:me@site.example">x</a>)",
       "Missing|-|-|200|No link to the audited domain was found in the source HTML."},
      {"anchor without href skipped", R"(<a name="site.example">x</a><a href="//site.example/">y</a>)",
       "Live|y|-|200|-"},
      {"host case folded by the parser", R"(<a href="HTTPS://SITE.EXAMPLE/">x</a>)", "Live|x|-|200|-"},
      {"broken markup is repaired", R"(<div><a href="https://site.example/">x<p>y)", "Live|x y|-|200|-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flat(inspect_source_html(c.html, base, target, 200)), c.want) << c.why;
  }
}

// A fetch outcome is judged with its markup read under the CPU limit and the cancel flag: a
// refused fence hop, an error status, markup refused before or during its parse and a parse
// given up on a cancel are unreachable sources (the last two keeping their HTTP status).
TEST(InspectFetchOutcome, Table) {
  const auto source = *url::parse("https://source.example/post");
  const auto target = *url::parse("https://site.example/");
  const auto fetched = [&](std::uint16_t status, std::string body) {
    net::FetchedPage page{source, source, status};
    page.body = std::move(body);
    return net::FetchOutcome(std::move(page));
  };
  const auto failed = [&](net::FetchError error, bool refused) {
    return net::FetchOutcome(net::FetchFailure{source, std::move(error), refused});
  };
  std::string deep;
  for (int i = 0; i < 5'000; ++i) deep += "<div>";
  // Only the costly page gets a limit it must pass; the others get one no machine reaches, so
  // a busy machine's first parse cannot make an ordinary page look costly.
  const std::string costly = testing::costly_markup();
  const html::ParseCpuLimit limit = [&](std::size_t bytes, std::uint64_t) {
    return bytes == costly.size() ? std::chrono::nanoseconds(std::chrono::milliseconds(1))
                                  : std::chrono::nanoseconds(std::chrono::hours(1));
  };
  const std::atomic<bool> unset{false};
  const std::atomic<bool> set{true};
  const std::string link = R"(<a href="https://site.example/x">Site</a>)";
  struct Case {
    const char* why;
    net::FetchOutcome outcome;
    const std::atomic<bool>* cancel;
    std::string want;
  };
  const Case cases[] = {
      {"a page with the link", fetched(200, link), &unset, "Live|Site|-|200|-"},
      {"network failure", failed(net::FetchError::network("refused"), false), nullptr,
       "Unreachable|-|-|-|Network error: refused"},
      {"a hop refused by the fence", failed(net::FetchError::network("refused"), true), nullptr,
       "Unreachable|-|-|-|" + std::string(kPrivateDestinationText)},
      {"error status, body not read", fetched(410, link), nullptr, "Unreachable|-|-|410|Source returned HTTP 410."},
      {"markup refused before its parse", fetched(200, deep + link), nullptr,
       "Unreachable|-|-|200|" + std::string(html::kMarkupTooDeep)},
      {"markup past its CPU limit", fetched(200, costly), nullptr,
       "Unreachable|-|-|200|" + std::string(html::kMarkupTooCostly)},
      {"parse given up on a cancel", fetched(200, link), &set,
       "Unreachable|-|-|200|" + std::string(kSourceNotReadText)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flat(inspect_fetch_outcome(c.outcome, target, limit, c.cancel)), c.want) << c.why;
  }
}

TEST(ParseAbsoluteHttpUrl, Cases) {
  auto ok = parse_absolute_http_url("  https://a.example/p?q=1#frag \n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->href(), "https://a.example/p?q=1");
  auto bad = parse_absolute_http_url(" not a url ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), AppError::invalid_url(" not a url "));
  EXPECT_EQ(parse_absolute_http_url("ftp://a.example/").error(), AppError::invalid_url("Use an absolute HTTP or HTTPS URL."));
  EXPECT_EQ(parse_absolute_http_url("mailto:x@a.example").error(), AppError::invalid_url("Use an absolute HTTP or HTTPS URL."));
}

TEST(DescribeFetchError, Texts) {
  EXPECT_EQ(describe_fetch_error(net::FetchError::timeout()), "Source timed out after 30 seconds.");
  EXPECT_EQ(describe_fetch_error(net::FetchError::tls("bad cert")), "TLS error: bad cert");
  EXPECT_EQ(describe_fetch_error(net::FetchError::http_status(404)), "Source returned HTTP 404.");
  EXPECT_EQ(describe_fetch_error(net::FetchError::network("refused")), "Network error: refused");
}

class CheckBacklink : public ::testing::Test {
 protected:
  void SetUp() override { target_ = testing::insert_target(h_.core().db(), site_.url("/")); }

  nlohmann::json check(const std::string& source) {
    return testing::ok_json(h_, "check_backlink", nlohmann::json{{"targetId", target_}, {"sourceUrl", source}}.dump());
  }
  std::string refuse(const std::string& source, std::int64_t target = 0) {
    return testing::error_raw(
        h_, "check_backlink", nlohmann::json{{"targetId", target ? target : target_}, {"sourceUrl", source}}.dump());
  }

  testing::CoreHarness h_;
  FixtureServer site_{"127.0.0.1"};
  FixtureServer source_{"127.0.0.2"};
  std::int64_t target_ = 0;
};

TEST_F(CheckBacklink, StoresLiveNofollowMissingAndUnreachable) {
  const std::string back = site_.url("/");
  source_.set("/live", FixtureResponse::html("<a href=\"" + back + "\">Our  site</a>"));
  source_.set("/nofollow", FixtureResponse::html("<a rel=\"sponsored nofollow\" href=\"" + back + "\">x</a>"));
  source_.set("/missing", FixtureResponse::html("<a href=\"/elsewhere\">x</a>"));
  source_.set("/gone", FixtureResponse::html("<a href=\"" + back + "\">x</a>", 404));

  const auto live = check(source_.url("/live") + "#top");
  EXPECT_EQ(live["status"], "Live");
  EXPECT_EQ(live["source_url"], source_.url("/live"));
  EXPECT_EQ(live["anchor_text"], "Our site");
  EXPECT_EQ(live["http_status"], 200);
  EXPECT_TRUE(live["detail"].is_null());
  EXPECT_EQ(live["origin"], "Manual");
  EXPECT_EQ(source_.requests().at(0).header("user-agent"), "dudezodavar/0.1 backlink-verifier");

  const auto nofollow = check(source_.url("/nofollow"));
  EXPECT_EQ(nofollow["status"], "Nofollow");
  EXPECT_EQ(nofollow["rel"], "sponsored nofollow");

  const auto missing = check(source_.url("/missing"));
  EXPECT_EQ(missing["status"], "Missing");
  EXPECT_EQ(missing["detail"], "No link to the audited domain was found in the source HTML.");
  EXPECT_EQ(missing["http_status"], 200);

  const auto gone = check(source_.url("/gone"));
  EXPECT_EQ(gone["status"], "Unreachable");
  EXPECT_EQ(gone["http_status"], 404);
  EXPECT_EQ(gone["detail"], "Source returned HTTP 404.");

  const auto refused = check("http://127.0.0.2:9/closed");
  EXPECT_EQ(refused["status"], "Unreachable");
  EXPECT_TRUE(refused["http_status"].is_null());
  EXPECT_EQ(refused["detail"].get<std::string>().rfind("Network error: ", 0), 0u) << refused.dump();

  const auto list = testing::ok_json(h_, "list_backlinks", fmt::format(R"({{"targetId":{}}})", target_));
  ASSERT_EQ(list.size(), 5u);
  const auto insights = testing::ok_raw(h_, "get_link_insights", fmt::format(R"({{"targetId":{}}})", target_));
  EXPECT_EQ(insights,
            R"({"internal_links":0,"external_links":0,"unique_internal_links":0,"unique_external_links":0,)"
            R"("backlinks_total":5,"backlinks_live":1,"backlinks_nofollow":1,"backlinks_missing":3})");
}

TEST_F(CheckBacklink, RedirectIsJudgedOnTheFinalPage) {
  source_.set("/old", FixtureResponse::redirect("/new/"));
  source_.set("/new/", FixtureResponse::html("<a href=\"../x\">rel</a><a href=\"" + site_.url("/") + "\">ok</a>"));
  const auto b = check(source_.url("/old"));
  EXPECT_EQ(b["status"], "Live");
  EXPECT_EQ(b["anchor_text"], "ok");
  EXPECT_EQ(b["source_url"], source_.url("/old"));
}

TEST_F(CheckBacklink, RecheckKeepsIdAndOriginAndMovesToTop) {
  source_.set("/a", FixtureResponse::html("<a href=\"" + site_.url("/") + "\">a</a>"));
  source_.set("/b", FixtureResponse::html("<p>none</p>"));
  const auto a = check(source_.url("/a"));
  const auto b = check(source_.url("/b"));
  // Make the first row older and discovered, as a discovery job would have left it.
  testing::exec_sql(h_.core().db(), fmt::format("UPDATE backlinks SET checked_at = '2000-01-01 00:00:00', "
                                                "origin = 'discovered' WHERE id = {}", a["id"].get<std::int64_t>()));
  testing::exec_sql(h_.core().db(), fmt::format("UPDATE backlinks SET checked_at = '2000-01-02 00:00:00' WHERE id = {}",
                                                b["id"].get<std::int64_t>()));
  auto list = testing::ok_json(h_, "list_backlinks", fmt::format(R"({{"targetId":{}}})", target_));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b["id"]);

  source_.set("/a", FixtureResponse::html("<p>link removed</p>"));
  const auto again = check(source_.url("/a"));
  EXPECT_EQ(again["id"], a["id"]);
  EXPECT_EQ(again["origin"], "Discovered");
  EXPECT_EQ(again["status"], "Missing");
  list = testing::ok_json(h_, "list_backlinks", fmt::format(R"({{"targetId":{}}})", target_));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], a["id"]);
  EXPECT_EQ(list[0].dump(), again.dump());
}

TEST_F(CheckBacklink, Refusals) {
  EXPECT_EQ(refuse(" not a url "), R"({"type":"InvalidUrl","message":" not a url "})");
  EXPECT_EQ(refuse("ftp://127.0.0.2/"), R"({"type":"InvalidUrl","message":"Use an absolute HTTP or HTTPS URL."})");
  EXPECT_EQ(refuse(site_.url("/other-page")),
            R"({"type":"InvalidUrl","message":"A backlink source must be on a different domain."})");
  EXPECT_EQ(refuse("http://user:secret@127.0.0.2/"),
            R"({"type":"InvalidUrl","message":"URLs with a user name or password are not supported."})");
  EXPECT_EQ(refuse(source_.url("/"), 999), R"({"type":"AuditNotFound"})");
  EXPECT_TRUE(source_.requests().empty());
  EXPECT_EQ(testing::sql_text(h_.core().db(), "SELECT COUNT(*) FROM backlinks"), "0");
}

TEST(CheckBacklinkHosts, SubdomainAndWwwFormAreOtherHosts) {
  // Names routed to the fixture through the client's connect-to overrides.
  FixtureServer source("127.0.0.2");
  ServiceConfig services;
  services.connect_to = {fmt::format("www.site.test:80:127.0.0.2:{}", source.port()),
                         fmt::format("blog.site.test:80:127.0.0.2:{}", source.port())};
  testing::CoreHarness h(services);
  const auto t = testing::insert_target(h.core().db(), "http://site.test/");
  source.set("/", FixtureResponse::html(R"(<a href="http://www.site.test/">www</a><a href="https://site.test/x">bare</a>)"));
  for (const char* src : {"http://www.site.test/", "http://blog.site.test/"}) {
    const auto b = testing::ok_json(h, "check_backlink", nlohmann::json{{"targetId", t}, {"sourceUrl", src}}.dump());
    EXPECT_EQ(b["status"], "Live") << src;
    EXPECT_EQ(b["anchor_text"], "bare") << src;
  }
  EXPECT_EQ(testing::error_raw(h, "check_backlink", nlohmann::json{{"targetId", t}, {"sourceUrl", "https://site.test:8443/p"}}.dump()),
            R"({"type":"InvalidUrl","message":"A backlink source must be on a different domain."})");
  EXPECT_EQ(source.requests().size(), 2u);
}

TEST(ListBacklinks, LenientReadsAndUnreadableRowsRejected) {
  testing::CoreHarness h;
  auto& db = h.core().db();
  const auto t = testing::insert_target(db, "https://site.example/");
  testing::exec_sql(db, fmt::format(
                            "INSERT INTO backlinks (target_id, source_url, status, origin, http_status, checked_at) VALUES "
                            "({0}, 'https://a.example/', 'weird', 'other', 200, '2024-01-03 00:00:00'), "
                            "({0}, 'https://c.example/', 'nofollow', 'manual', NULL, '2024-01-01 00:00:00')",
                            t));
  const std::string args = fmt::format(R"({{"targetId":{}}})", t);
  const auto list = testing::ok_json(h, "list_backlinks", args);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["status"], "Unreachable");
  EXPECT_EQ(list[0]["origin"], "Manual");
  EXPECT_EQ(list[1]["source_url"], "https://c.example/");
  EXPECT_EQ(testing::ok_json(h, "list_backlinks", R"({"targetId":12345})").dump(), "[]");
  // A row that cannot be read is a rejection, never a shorter list.
  testing::exec_sql(db, fmt::format("INSERT INTO backlinks (target_id, source_url, status, http_status, checked_at) "
                                    "VALUES ({}, 'https://b.example/', 'live', 70000, '2024-01-02 00:00:00')",
                                    t));
  EXPECT_EQ(testing::error_raw(h, "list_backlinks", args),
            R"({"type":"Database","message":"http_status 70000 is out of range"})");
}

}  // namespace
}  // namespace palvin::links
