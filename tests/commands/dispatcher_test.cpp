/*
 * Exercises the command dispatcher in process through CoreHarness. It covers the command table,
 * exact name lookup and the exact refusal text for bad arguments. It also checks that the whole
 * body is parsed, that null, missing optional and extra keys are tolerated, and that the governor
 * answers on the calling thread. The rest covers sign-in without configuration and many concurrent
 * calls. dispatch takes a command name, a JSON body and a callback that receives the CommandReply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/dispatcher.hpp"
#include "support/core_harness.hpp"

using palvin::CommandReply;
using palvin::testing::CoreHarness;

TEST(Dispatcher, TableHasEveryCommandOnce) {
  const auto& names = palvin::command_names();
  // 28 is the size of the command table, so adding or removing a command changes it here; the set
  // then catches a name listed twice.
  EXPECT_EQ(names.size(), 28u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
}

TEST(Dispatcher, UnknownNamesAreRejected) {
  CoreHarness h;
  // Lookup is exact: a case change or a trailing space misses, and the empty name yields the text
  // with two spaces, "Command  not found".
  for (std::string name : {"Get_settings", "get_settings ", "nope", ""}) {
    CommandReply got;
    // Even an unknown name reaches the callback, since got.json is checked against the refusal;
    // the false return marks the call as unhandled.
    bool handled = h.core().dispatch(name, "{}", [&](CommandReply r) { got = r; });
    EXPECT_FALSE(handled);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, "\"Command " + name + " not found\"");
  }
}

TEST(Dispatcher, ArgumentRefusals) {
  CoreHarness h;
  struct Case {
    const char* cmd;
    const char* args;
    const char* want;
  };
  // With both keys missing, get_page_findings names only runId. 4294967296 is 2^32, one past the
  // u32 maximum, and -1 is below its minimum. A top-level array such as [1] is reported as a bytes
  // payload rather than as a type error.
  const Case cases[] = {
      {"get_run", "{}", R"("invalid args `runId` for command `get_run`: command get_run missing required key runId")"},
      {"get_run", R"({"runId":"7"})",
       R"("invalid args `runId` for command `get_run`: invalid type: string \"7\", expected i64")"},
      {"get_page_findings", "{}",
       R"("invalid args `runId` for command `get_page_findings`: command get_page_findings missing required key runId")"},
      {"get_page_findings", R"({"runId":1})",
       R"("invalid args `pageId` for command `get_page_findings`: command get_page_findings missing required key pageId")"},
      {"start_backlink_discovery", R"({"targetId":1,"maxPages":4294967296})",
       R"("invalid args `maxPages` for command `start_backlink_discovery`: invalid value: integer `4294967296`, expected u32")"},
      {"start_backlink_discovery", R"({"targetId":1,"maxPages":-1})",
       R"("invalid args `maxPages` for command `start_backlink_discovery`: invalid value: integer `-1`, expected u32")"},
      {"start_audit", R"({"url":"https://a.test/","mode":"SingleUrl","localApplicable":"yes"})",
       R"("invalid args `localApplicable` for command `start_audit`: invalid type: string \"yes\", expected a boolean")"},
      {"check_backlink", R"({"targetId":1})",
       R"("invalid args `sourceUrl` for command `check_backlink`: command check_backlink missing required key sourceUrl")"},
      {"lookup_domain", R"({"input":"a.test","options":[]})",
       R"("invalid args `options` for command `lookup_domain`: invalid type: sequence, expected struct DomainLookupOptions")"},
      {"get_run", "[1]",
       R"("invalid args `runId` for command `get_run`: command get_run expected a value for key runId but the IPC call used a bytes payload")"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(r.json, c.want) << c.cmd << " " << c.args;
  }
}

TEST(Dispatcher, ABodyIsReadToItsLastByte) {
  using namespace std::string_literals;
  CoreHarness h;
  // What a body with text after its value answers, and what the value alone answers.
  const auto trailing = h.call("get_run", R"({"runId":1} garbage)");
  ASSERT_FALSE(trailing.ok);
  ASSERT_NE(trailing.json, h.call("get_run", R"({"runId":1})").json);
  // The s suffix keeps each embedded NUL and the text after it in the string. A reader that
  // stopped at the first NUL would see a valid {"runId":1} and answer as the bare value does, not
  // with the trailing-text refusal.
  for (const std::string& body : {"{\"runId\":1}\0garbage"s, "{\"runId\":1}\0"s, "{\"runId\":1} \n\0 "s}) {
    const auto r = h.call("get_run", body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, trailing.json);
  }
}

TEST(Dispatcher, OptionalNullAndExtraKeysAreAccepted) {
  CoreHarness h;
  // Both reach the body (which may still refuse for its own reasons), never an argument error.
  for (const char* args : {R"({"targetId":null})", R"({})", R"({"targetId":3,"extra":true})"}) {
    auto r = h.call("list_runs", args);
    EXPECT_EQ(r.json.find("invalid args"), std::string::npos) << args << " " << r.json;
  }
  // maxPages, which the refusal cases show is read as a u32, also takes null.
  auto r = h.call("start_backlink_discovery", R"({"targetId":1,"maxPages":null})");
  EXPECT_EQ(r.json.find("invalid args"), std::string::npos) << r.json;
}

TEST(Dispatcher, GovernorIsAnsweredOnTheCallingThread) {
  palvin::ServiceConfig s;
  // With 5 hardware threads and 1 byte of available memory, the expected reply below is 3
  // inference threads and 2 crawl workers at FullSpeed.
  s.hardware_threads = [] { return 5u; };
  s.available_memory = [] { return std::uint64_t{1}; };
  CoreHarness h(s);
  std::thread::id answered_on;
  CommandReply got;
  EXPECT_TRUE(h.core().dispatch("get_governor_state", "{}", [&](CommandReply r) {
    answered_on = std::this_thread::get_id();
    got = r;
  }));
  // The reply came on this thread rather than on a worker's.
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, R"({"mode":"Polite","status":"FullSpeed","inference_threads":3,"crawl_concurrency":2})");
}

TEST(Dispatcher, SignInWithoutConfiguration) {
  palvin::testing::TempDir store;
  struct Case {
    std::filesystem::path config;
    const char* start_refusal;
  };
  // The absent file makes the configuration invalid, while the shipped resources/auth.json is read
  // but leaves this build unconfigured. In both cases only start_login refuses, each with its own
  // text; the session view and logout still succeed.
  const Case cases[] = {
      {store.path() / "absent.json",
       R"({"type":"ServiceUnavailable","message":"Authentication is unavailable: invalid bundled configuration."})"},
      {std::filesystem::path(PALVIN_SOURCE_DIR) / "resources" / "auth.json",
       R"({"type":"ServiceUnavailable","message":"Authentication is not configured for this build."})"},
  };
  for (const auto& c : cases) {
    palvin::ServiceConfig services;
    services.auth_config_file = c.config;
    services.credential_store_dir = store.path();
    CoreHarness h(services);
    const std::string view = R"({"authenticated":false,"configured":false,"email":null,"groups":[]})";
    auto s = h.call("get_auth_session");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.json, view);
    auto start = h.call("start_login");
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.json, c.start_refusal);
    auto complete = h.call("complete_login");
    EXPECT_EQ(complete.json, R"({"type":"Unauthorized","message":"Login has not been started."})");
    auto out = h.call("logout");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.json, view);
  }
}

TEST(Dispatcher, ManyConcurrentCallsEachResolveOnce) {
  CoreHarness h;
  std::atomic<int> replies{0};
  // The 200 dispatches are not awaited one by one; wait_idle then blocks until they are done. The
  // counter is atomic because replies may arrive on worker threads. Exactly 200 shows that none
  // was lost or answered twice.
  for (int i = 0; i < 200; ++i) {
    h.core().dispatch("get_auth_session", "{}", [&](CommandReply r) {
      EXPECT_TRUE(r.ok);
      ++replies;
    });
  }
  h.core().wait_idle();
  EXPECT_EQ(replies.load(), 200);
}
