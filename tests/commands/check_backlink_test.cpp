// check_backlink: the order of its refusals, the markup check before the source is parsed,
// and the replies of bodies that throw.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "support/costly_markup.hpp"
#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"

namespace palvin::testing {
namespace {

class CheckBacklinkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto g = h_.core().db().lock();
    ASSERT_TRUE(g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok());
  }
  // check sends targetId and sourceUrl as JSON arguments to the check_backlink command and returns
  // its reply.
  CommandReply check(std::int64_t target, const std::string& source) {
    return h_.call("check_backlink", nlohmann::json{{"targetId", target}, {"sourceUrl", source}}.dump());
  }
  CoreHarness h_;
};

// The checks run in a fixed order. First the source must parse: even for unknown target 99, an
// unparsable source is InvalidUrl with the raw text as its message. Next the site must exist:
// AuditNotFound wins over credentials in the source. Then any user name, with or without a
// password, is refused. The same-host refusal comes last.
TEST_F(CheckBacklinkCommand, RefusalsComeInOrder) {
  struct Case {
    const char* why;
    std::int64_t target;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"unparsable source before the site lookup", 99, "not a url",
       R"({"type":"InvalidUrl","message":"not a url"})"},
      {"unparsable source with credentials, unknown site", 99, "https://user:pw@",
       R"({"type":"InvalidUrl","message":"https://user:pw@"})"},
      {"unknown site before the credentials", 99, "https://user:pw@source.test/", R"({"type":"AuditNotFound"})"},
      {"unknown site before a user name alone", 99, "https://user@source.test/", R"({"type":"AuditNotFound"})"},
      {"unknown site for a usable source", 99, "https://source.test/", R"({"type":"AuditNotFound"})"},
      {"credentials of a source for a known site", 1, "https://user:pw@source.test/",
       R"({"type":"InvalidUrl","message":"URLs with a user name or password are not supported."})"},
      {"user name alone for a known site", 1, "https://user@source.test/",
       R"({"type":"InvalidUrl","message":"URLs with a user name or password are not supported."})"},
      {"credentials before the same-host refusal", 1, "https://user:pw@site.test/page",
       R"({"type":"InvalidUrl","message":"URLs with a user name or password are not supported."})"},
      {"same host as the site", 1, "https://site.test/page",
       R"({"type":"InvalidUrl","message":"A backlink source must be on a different domain."})"},
  };
  // Only type, and message when the case names one, are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto r = check(c.target, c.source);
    EXPECT_FALSE(r.ok);
    const auto got = nlohmann::json::parse(r.json);
    const auto want = nlohmann::json::parse(c.want);
    EXPECT_EQ(got["type"], want["type"]) << r.json;
    if (want.contains("message")) {
      EXPECT_EQ(got["message"], want["message"]) << r.json;
    }
  }
}

// nested(depth) puts depth unclosed opening divs before the link; nested(2), for example, gives
// "<div><div><a href=...>x</a>".
std::string nested(std::size_t depth) {
  std::string html = R"(<a href="https://site.test/">x</a>)";
  for (std::size_t i = 0; i < depth; ++i) html = "<div>" + html;
  return html;
}

// Markup refused for depth or attribute count still gives an ok reply. Its status is Unreachable,
// the fetch's own HTTP status is kept (203 shows it is passed through), detail holds the matching
// constant, and anchor_text is null.
TEST_F(CheckBacklinkCommand, MarkupRefusedBeforeParsingIsUnreachableWithItsStatus) {
  FixtureServer source("127.0.0.2");
  // The link sits inside the divs: at the limit the page is read, one past it is refused.
  source.set("/at-limit", FixtureResponse::html(nested(html::kMaxMarkupDepth - 3)));
  source.set("/too-deep", FixtureResponse::html(nested(html::kMaxMarkupDepth + 1)));
  source.set("/too-many-attributes",
             FixtureResponse::html([] {
               std::string tag = "<p";
               // i runs from 0 to kMaxTagAttributes inclusive, giving one attribute more than the
               // limit.
               for (std::size_t i = 0; i <= html::kMaxTagAttributes; ++i) tag += " a" + std::to_string(i) + "=1";
               return tag + R"(><a href="https://site.test/">x</a>)";
             }(),
                                   203));

  const auto ok = check(1, source.url("/at-limit"));
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(nlohmann::json::parse(ok.json)["status"], "Live");

  struct Case {
    const char* path;
    int status;
    std::string_view detail;
  };
  for (const Case& c : {Case{"/too-deep", 200, html::kMarkupTooDeep},
                        Case{"/too-many-attributes", 203, html::kMarkupTooManyAttributes}}) {
    SCOPED_TRACE(c.path);
    const auto r = check(1, source.url(c.path));
    ASSERT_TRUE(r.ok) << r.json;
    const auto b = nlohmann::json::parse(r.json);
    EXPECT_EQ(b["status"], "Unreachable");
    EXPECT_EQ(b["http_status"], c.status);
    EXPECT_EQ(b["detail"], std::string(c.detail));
    EXPECT_EQ(b["anchor_text"], nullptr);
  }
}

// parse_cpu_limit returns 1 ms whatever its size arguments, so costly_markup runs past it. The
// reply is an ok Unreachable carrying the fetch's 203 and kMarkupTooCostly.
TEST(CheckBacklinkParse, AParsePastItsCpuLimitIsUnreachableWithItsStatus) {
  FixtureServer source("127.0.0.2");
  // The link to the site is the page's first element: only the parse's limit refuses it.
  source.set("/costly", FixtureResponse::html(costly_markup(), 203));
  ServiceConfig services;
  services.parse_cpu_limit = [](std::size_t, std::uint64_t) { return std::chrono::nanoseconds(std::chrono::milliseconds(1)); };
  CoreHarness h(services);
  {
    auto g = h.core().db().lock();
    ASSERT_TRUE(g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok());
  }
  const auto r =
      h.call("check_backlink", nlohmann::json{{"targetId", 1}, {"sourceUrl", source.url("/costly")}}.dump());
  ASSERT_TRUE(r.ok) << r.json;
  const auto b = nlohmann::json::parse(r.json);
  EXPECT_EQ(b["status"], "Unreachable");
  EXPECT_EQ(b["http_status"], 203);
  EXPECT_EQ(b["detail"], std::string(html::kMarkupTooCostly));
}

// guarded_reply turns a value into an ok reply with its JSON and an AppError into a typed
// rejection. An ArgError becomes a bare JSON string, and any other std::exception becomes Io with
// a fixed sentence followed by what(). bad_alloc becomes InsufficientResources without what(), and
// a thrown non-exception gets the fixed Io sentence alone.
TEST(GuardedReply, EveryThrowBecomesARejection) {
  struct Case {
    const char* why;
    std::function<CommandValue()> body;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"value", [] { return CommandValue(std::string("42")); }, true, "42"},
      {"app error", [] { return CommandValue(AppError::audit_not_found()); }, false, R"({"type":"AuditNotFound"})"},
      {"argument error", []() -> CommandValue { throw ArgError("invalid args `x`"); }, false,
       R"("invalid args `x`")"},
      {"exception", []() -> CommandValue { throw std::runtime_error("disk on fire"); }, false,
       R"({"type":"Io","message":"The command failed unexpectedly. disk on fire"})"},
      {"out of memory", []() -> CommandValue { throw std::bad_alloc(); }, false,
       R"({"type":"InsufficientResources","message":"Not enough memory to complete the command."})"},
      {"not an exception", []() -> CommandValue { throw 7; }, false,
       R"({"type":"Io","message":"The command failed unexpectedly."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const CommandReply r = guarded_reply(c.body);
    EXPECT_EQ(r.ok, c.ok);
    // Both sides are parsed, so key order and spacing do not affect the comparison.
    EXPECT_EQ(nlohmann::json::parse(r.json), nlohmann::json::parse(c.json)) << r.json;
  }
}

}  // namespace
}  // namespace palvin::testing
