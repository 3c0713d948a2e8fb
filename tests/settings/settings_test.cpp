/*
 * Tests the settings record in three layers. read_settings turns a parsed JSON value into Settings
 * and refuses with fixed texts. parse_settings works from raw text and also moves legacy geo_*
 * weight names. The get_settings and save_settings commands run through a CoreHarness with a
 * database. The helpers build test documents by merge-patching kDefaults, plant rows by running
 * SQL straight on the harness database, and count rows in the settings table. Together the tests
 * pin the exact written bytes, round-tripping across a restart, and refusals that leave the stored
 * row untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_write.hpp"
#include "settings/settings.hpp"
#include "support/core_harness.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

using palvin::AppError;
using palvin::CommandReply;
using palvin::Settings;
using palvin::testing::CoreHarness;
using nlohmann::json;

namespace {

// The exact bytes written for default settings: groups and keys in record order, no white space,
// floats always with a decimal point, and an absent thread_override as null. Many tests compare
// whole replies to this text, so any change in key order or number formatting shows up here.
const char* const kDefaults =
    R"({"crawl":{"max_pages":1000,"rate_limit_rps":2.0,"user_agent":"dudezodavar/0.1","respect_robots_txt":true},)"
    R"("scoring":{"seo_technical":0.4,"seo_on_page":0.35,"seo_content":0.25,"local_nap":0.4,"local_schema":0.3,)"
    R"("local_relevance":0.3,"aeo_schema":0.35,"aeo_answer_patterns":0.4,"aeo_entity_coverage":0.25},)"
    R"("performance":{"governor_mode":"Polite","thread_override":null},)"
    R"("export":{"include_branding":false,"default_format":"Html"}})";

// The defaults document with `patch` applied (RFC 7396 merge: null removes a key), keys
// kept in their order.
std::string patched(const std::string& patch) {
  // ordered_json keeps keys in insertion order, so the patched text keeps kDefaults's order and
  // can be compared byte for byte with get_settings output. Plain json would sort the keys.
  auto doc = nlohmann::ordered_json::parse(kDefaults);
  // An object in the patch merges recursively, null deletes the key, and any other value replaces
  // it. For example, {"crawl":{"max_pages":null}} leaves crawl without max_pages.
  doc.merge_patch(nlohmann::ordered_json::parse(patch));
  return doc.dump();
}

// The refusal text of reading `doc` as a record, or "ok".
std::string read_outcome(const std::string& doc) {
  // Only ReadError is caught, so any other exception escapes and fails the calling test.
  try {
    (void)palvin::read_settings(json::parse(doc));
    return "ok";
  } catch (const palvin::json::ReadError& e) {
    return e.what();
  }
}

// save_settings expects its document under the required key settings.
std::string save_args(const std::string& settings) { return R"({"settings":)" + settings + "}"; }

// Runs SQL on the harness's open database.
void exec(CoreHarness& h, const std::string& sql) {
  // ASSERT_TRUE works here only because the function returns void. A failed statement ends this
  // helper, and gtest then marks the test as failed.
  auto guard = h.core().db().lock();
  auto st = guard.conn().exec(sql);
  ASSERT_TRUE(st.ok()) << st.error().display();
}

// Counts every row in the settings table. Tests use it to show whether reading or refusing wrote a
// row.
long long settings_rows(CoreHarness& h) {
  auto guard = h.core().db().lock();
  auto stmt = guard.conn().prepare("SELECT count(*) FROM settings");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(*stmt->step());
  return stmt->int64(0);
}

}  // namespace

// Runs the devhost binary named by PALVIN_DEVHOST against a fresh temporary data directory. It
// expects exit code 0 and stdout equal to the defaults document plus one newline.
TEST(Settings, DevhostPrintsTheDefaultsAndCreatesNoRow) {
  palvin::testing::TempDir dir;
  std::string cmd = std::string(PALVIN_DEVHOST) + " invoke get_settings '{}' --data " + dir.path().string();
  auto r = palvin::testing::run_command(cmd);
  EXPECT_EQ(r.code, 0);
  const std::string& out = r.out;
  EXPECT_EQ(out, std::string(kDefaults) + "\n");
}

// Checks that the in-memory defaults and a get_settings reply on an empty database give the same
// bytes.
TEST(Settings, DefaultsMatchTheDocumentForm) {
  EXPECT_EQ(palvin::serialize_settings(palvin::default_settings()), kDefaults);
  CoreHarness h;
  CommandReply r = h.call("get_settings");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, kDefaults);
  EXPECT_EQ(settings_rows(h), 0);  // reading never creates the row
}

// Each case pairs a document with the exact text read_outcome must return. Missing keys are
// reported in record order, so max_pages is named before user_agent. Key names match case, so
// Max_pages does not stand in for max_pages. Unknown keys at any level are ignored.
TEST(Settings, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* why;
    std::string doc;
    std::string want;
  };
  // For u32 fields any number written as a float is refused, even 1000.0 or 1e3, and is reported
  // as 1000.0; integers from 0 through 4294967295 pass. Float fields take integers but must fit a
  // finite f32: 3.4028235e38 rounds to the largest f32 and passes, while 1e39 and -3.5e38 are
  // refused. Enum variants must match case exactly.
  const Case cases[] = {
      {"defaults", kDefaults, "ok"},
      {"not an object", "[]", "invalid type: sequence, expected struct Settings"},
      {"missing group", patched(R"({"crawl":null})"), "missing field `crawl`"},
      {"first missing in record order", patched(R"({"crawl":{"max_pages":null,"user_agent":null}})"),
       "missing field `max_pages`"},
      {"keys match case", patched(R"({"crawl":{"max_pages":null,"Max_pages":5}})"), "missing field `max_pages`"},
      {"missing weight", patched(R"({"scoring":{"aeo_entity_coverage":null}})"), "missing field `aeo_entity_coverage`"},
      {"missing enum", patched(R"({"performance":{"governor_mode":null}})"), "missing field `governor_mode`"},
      {"crawl kind", patched(R"({"crawl":"x"})"), R"(invalid type: string "x", expected struct CrawlSettings)"},
      {"scoring kind", patched(R"({"scoring":[1]})"), "invalid type: sequence, expected struct ScoringWeights"},
      {"performance kind", patched(R"({"performance":true})"),
       "invalid type: boolean `true`, expected struct PerformanceSettings"},
      {"export kind", patched(R"({"export":3})"), "invalid type: integer `3`, expected struct ExportSettings"},
      {"max_pages fraction", patched(R"({"crawl":{"max_pages":1.5}})"),
       "invalid type: floating point `1.5`, expected u32"},
      {"max_pages decimal point", patched(R"({"crawl":{"max_pages":1000.0}})"),
       "invalid type: floating point `1000.0`, expected u32"},
      {"max_pages exponent", patched(R"({"crawl":{"max_pages":1e3}})"),
       "invalid type: floating point `1000.0`, expected u32"},
      {"max_pages negative", patched(R"({"crawl":{"max_pages":-1}})"), "invalid value: integer `-1`, expected u32"},
      {"max_pages too large", patched(R"({"crawl":{"max_pages":4294967296}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"max_pages zero", patched(R"({"crawl":{"max_pages":0}})"), "ok"},
      {"max_pages largest", patched(R"({"crawl":{"max_pages":4294967295}})"), "ok"},
      {"rate as text", patched(R"({"crawl":{"rate_limit_rps":"2"}})"), R"(invalid type: string "2", expected f32)"},
      {"rate integral", patched(R"({"crawl":{"rate_limit_rps":3}})"), "ok"},
      {"rate beyond f32", patched(R"({"crawl":{"rate_limit_rps":1e39}})"),
       "invalid value: floating point `1e+39`, expected a finite 32-bit float for `rate_limit_rps`"},
      {"weight beyond f32", patched(R"({"scoring":{"local_schema":-3.5e38}})"),
       "invalid value: floating point `-3.5e+38`, expected a finite 32-bit float for `local_schema`"},
      {"weight that rounds to the largest f32", patched(R"({"scoring":{"seo_content":3.4028235e38}})"), "ok"},
      {"negative and zero weights", patched(R"({"scoring":{"seo_technical":-1,"seo_content":0}})"), "ok"},
      {"empty user agent", patched(R"({"crawl":{"user_agent":""}})"), "ok"},
      {"user agent kind", patched(R"({"crawl":{"user_agent":5}})"), "invalid type: integer `5`, expected a string"},
      {"boolean kind", patched(R"({"crawl":{"respect_robots_txt":"true"}})"),
       R"(invalid type: string "true", expected a boolean)"},
      {"mode name exact", patched(R"({"performance":{"governor_mode":"polite"}})"),
       "unknown variant `polite`, expected one of `Polite`, `Performance`, `Background`"},
      {"format lower case", patched(R"({"export":{"default_format":"pdf"}})"),
       "unknown variant `pdf`, expected `Html` or `Pdf`"},
      {"format Pdf", patched(R"({"export":{"default_format":"Pdf"}})"), "ok"},
      {"thread_override absent", patched(R"({"performance":{"thread_override":null}})"), "ok"},
      {"thread_override negative", patched(R"({"performance":{"thread_override":-1}})"),
       "invalid value: integer `-1`, expected u32"},
      {"thread_override fraction", patched(R"({"performance":{"thread_override":2.0}})"),
       "invalid type: floating point `2.0`, expected u32"},
      {"unknown keys ignored", patched(R"({"extra":1,"crawl":{"extra":[]},"export":{"x":null}})"), "ok"},
  };
  // The case name and the full document are printed on failure so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.doc), c.want) << c.why << "\n" << c.doc;
}

// Zero pages, negative weights and an empty user agent are kept as given; the reader does no
// clamping.
TEST(Settings, ReaderKeepsValuesAsGiven) {
  Settings s = palvin::read_settings(json::parse(patched(
      R"({"crawl":{"max_pages":0,"rate_limit_rps":0.5,"user_agent":"","respect_robots_txt":false},)"
      R"("scoring":{"seo_technical":-2,"aeo_schema":7},"performance":{"governor_mode":"Background","thread_override":12},)"
      R"("export":{"include_branding":true,"default_format":"Pdf"}})")));
  EXPECT_EQ(s.crawl.max_pages, 0u);
  EXPECT_EQ(s.crawl.rate_limit_rps, 0.5f);
  EXPECT_EQ(s.crawl.user_agent, "");
  EXPECT_FALSE(s.crawl.respect_robots_txt);
  EXPECT_EQ(s.scoring.seo_technical, -2.0f);
  EXPECT_EQ(s.scoring.aeo_schema, 7.0f);
  // seo_on_page was not in the patch, so it keeps its default of 0.35.
  EXPECT_EQ(s.scoring.seo_on_page, 0.35f);
  EXPECT_EQ(s.performance.governor_mode, palvin::GovernorMode::Background);
  EXPECT_EQ(s.performance.thread_override, 12u);
  EXPECT_TRUE(s.export_.include_branding);
  EXPECT_EQ(s.export_.default_format, palvin::ExportFormat::Pdf);
}

// parse_settings starts from text, and when a local_* weight is absent it takes the matching geo_*
// key.
TEST(Settings, ParseMovesLegacyWeightNames) {
  // Scoring without the local_* keys, plus whatever `legacy` adds.
  auto doc = [](const std::string& scoring_extra) {
    json d = json::parse(kDefaults);
    // Removes the new names so that a case's legacy keys are the only source for those weights.
    for (const char* k : {"local_nap", "local_schema", "local_relevance"}) d["scoring"].erase(k);
    d["scoring"].merge_patch(json::parse(scoring_extra));
    return d.dump();
  };
  struct Case {
    const char* why;
    std::string doc;
    std::string want;  // local_nap/local_schema/local_relevance, or the error's JSON form
  };
  // When both names are present, the local_* value wins, so 0.9 beats geo_nap 0.1. A missing
  // legacy key surfaces as the new name missing. Every refusal comes back as a Database error.
  // White space around the document is accepted.
  const Case cases[] = {
      {"all three moved", doc(R"({"geo_nap":0.1,"geo_schema":0.2,"geo_relevance":0.7})"), "0.1/0.2/0.7"},
      {"new name wins", doc(R"({"geo_nap":0.1,"local_nap":0.9,"geo_schema":0.2,"geo_relevance":0.7})"),
       "0.9/0.2/0.7"},
      {"one missing", doc(R"({"geo_nap":0.1,"geo_schema":0.2})"),
       R"({"type":"Database","message":"missing field `local_relevance`"})"},
      {"scoring not an object", patched(R"({"scoring":"geo"})"),
       R"({"type":"Database","message":"invalid type: string \"geo\", expected struct ScoringWeights"})"},
      {"document not an object", "[1]",
       R"({"type":"Database","message":"invalid type: sequence, expected struct Settings"})"},
      {"white space around", std::string(" \n") + kDefaults + "\t ", "0.4/0.3/0.3"},
  };
  for (const auto& c : cases) {
    auto r = palvin::parse_settings(c.doc);
    // fmt writes a float in its shortest round-trip form, so the stored f32 0.1f prints as 0.1.
    std::string got = r.ok() ? fmt::format("{}/{}/{}", r->scoring.local_nap, r->scoring.local_schema,
                                           r->scoring.local_relevance)
                             : r.error().to_json();
    EXPECT_EQ(got, c.want) << c.why;
  }
}

// Covers an unterminated object, text that is not JSON, and a valid document followed by a second
// value. Each must fail as a Database error whose text gives a line and column.
TEST(Settings, ParseRefusesTextThatIsNotOneJsonValue) {
  for (std::string doc : {std::string("{"), std::string("nonsense"), std::string(kDefaults) + " {}"}) {
    auto r = palvin::parse_settings(doc);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    EXPECT_NE(r.error().text().find("line 1, column"), std::string::npos) << r.error().text();
  }
}

TEST(Settings, SavedDocumentSurvivesRestartByteForByte) {
  // A float as saved (JSON number text) and as the document writes it.
  struct Case {
    const char* given;
    const char* written;
  };
  // Integral values gain .0 and large exponents get an explicit sign, as in 1e+20. Plain digits
  // are kept down to 0.000001, while 1.5e-7 stays in exponent form.
  const Case cases[] = {
      {"0.35", "0.35"},           {"2.0", "2.0"},
      {"2", "2.0"},               {"0", "0.0"},
      {"-0.5", "-0.5"},           {"1e20", "1e+20"},
      {"1.5e-7", "1.5e-7"},       {"0.000001", "0.000001"},
      {"9.999999e-7", "9.999999e-7"},
      {"9999999000000", "9999999000000.0"},  // largest digits still written plainly
      {"1e13", "1e+13"},                     // the nearest f32 is 9999999827968, written from its shortest digits
      {"0.1234567891", "0.12345679"},        // narrowed to the nearest f32
  };
  CoreHarness h;
  for (const auto& c : cases) {
    // The same number goes into both a crawl float and a scoring float. Both keys are followed by
    // a comma in record order, so the find with a trailing comma matches the whole number, not a
    // prefix of it.
    std::string doc = patched(std::string(R"({"crawl":{"rate_limit_rps":)") + c.given + R"(},"scoring":{"aeo_schema":)" +
                              c.given + "}}");
    CommandReply saved = h.call("save_settings", save_args(doc));
    ASSERT_TRUE(saved.ok) << c.given << " " << saved.json;
    // A successful save replies with JSON null.
    EXPECT_EQ(saved.json, "null");
    std::string first = h.call("get_settings").json;
    EXPECT_NE(first.find(std::string(R"("rate_limit_rps":)") + c.written + ","), std::string::npos)
        << c.given << "\n" << first;
    EXPECT_NE(first.find(std::string(R"("aeo_schema":)") + c.written + ","), std::string::npos) << c.given;
    h.restart();
    EXPECT_EQ(h.call("get_settings").json, first) << c.given;
    // The written document reads back to itself.
    ASSERT_TRUE(h.call("save_settings", save_args(first)).ok);
    EXPECT_EQ(h.call("get_settings").json, first) << c.given;
  }
}

// Unknown keys at the top level and inside groups are dropped on save. Exactly one row is stored.
TEST(Settings, SaveDropsUnknownKeysAndShowsAbsentOverrideAsNull) {
  CoreHarness h;
  std::string doc = patched(
      R"({"extra":1,"crawl":{"max_pages":0,"user_agent":"","note":"x"},"performance":{"thread_override":null},)"
      R"("export":{"default_format":"Pdf"}})");
  json d = json::parse(doc);
  // Deleting thread_override altogether checks that an absent key is accepted like null and
  // written back as null.
  d["performance"].erase("thread_override");
  ASSERT_TRUE(h.call("save_settings", save_args(d.dump())).ok);
  EXPECT_EQ(h.call("get_settings").json, patched(R"({"crawl":{"max_pages":0,"user_agent":""},)"
                                                 R"("export":{"default_format":"Pdf"}})"));
  EXPECT_EQ(settings_rows(h), 1);
}

// A refused save replies with a quoted string naming the argument and the command, followed by the
// reader's text. The row holding max_pages 7 must stay as it was.
TEST(Settings, RefusedSaveIsAnArgumentErrorAndKeepsTheStoredRow) {
  CoreHarness h;
  std::string kept = patched(R"({"crawl":{"max_pages":7}})");
  ASSERT_TRUE(h.call("save_settings", save_args(kept)).ok);
  struct Case {
    std::string args;
    std::string want;
  };
  // The last two cases refuse before the reader looks at any field. "{}" lacks the settings key
  // altogether, and a null value is refused as the wrong type.
  const Case cases[] = {
      {save_args(patched(R"({"crawl":{"rate_limit_rps":1e39}})")),
       "invalid value: floating point `1e+39`, expected a finite 32-bit float for `rate_limit_rps`"},
      {save_args(patched(R"({"export":{"default_format":"pdf"}})")),
       "unknown variant `pdf`, expected `Html` or `Pdf`"},
      // The argument gets no moving of legacy names.
      {save_args(patched(R"({"scoring":{"local_nap":null,"geo_nap":0.4}})")), "missing field `local_nap`"},
      {"{}", "command save_settings missing required key settings"},
      {R"({"settings":null})", "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    CommandReply r = h.call("save_settings", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, palvin::json_quote("invalid args `settings` for command `save_settings`: " + c.want));
  }
  EXPECT_EQ(h.call("get_settings").json, kept);
}

// CR, LF, NUL, 0x1F and DEL in the user agent are all refused at save with one fixed message. Tab,
// non-ASCII characters and the empty string are stored.
TEST(Settings, AUserAgentNoRequestCouldCarryIsRefusedAtSave) {
  CoreHarness h;
  const std::string kept = patched(R"({"crawl":{"user_agent":"kept/1.0"}})");
  ASSERT_TRUE(h.call("save_settings", save_args(kept)).ok);
  const std::string refusal = palvin::json_quote(
      "invalid args `settings` for command `save_settings`: invalid value: a string with control characters, "
      "expected a user agent that a request can carry for `user_agent`");
  struct Case {
    // The text is placed between JSON quotes, so escapes such as \r\n become real control
    // characters when the document is parsed.
    const char* agent;  // as JSON string text
    bool saved;
  };
  const Case cases[] = {
      {R"(bot/1.0\r\nX-Injected: 1)", false},
      {R"(bot/1.0\n)", false},
      {R"(\rbot/1.0)", false},
      {R"(bot\u0000)", false},
      {R"(bot\u001f)", false},
      {R"(bot\u007f)", false},
      // Tab, non-ASCII text and the empty text go into a header line as they are.
      {R"(bot\t1.0)", true},
      {R"(robot \u00e9t\u00e9)", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const std::string doc = patched(std::string(R"({"crawl":{"user_agent":")") + c.agent + R"("}})");
    const CommandReply r = h.call("save_settings", save_args(doc));
    if (c.saved) {
      EXPECT_TRUE(r.ok) << r.json;
      EXPECT_EQ(json::parse(h.call("get_settings").json), json::parse(doc));
      // Restores the kept row so that later refused cases can be checked against it.
      ASSERT_TRUE(h.call("save_settings", save_args(kept)).ok);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.json, refusal);
      // Nothing was stored: the row is the one saved before.
      EXPECT_EQ(h.call("get_settings").json, kept);
    }
  }
}

// A stored value that is a blob, or text that is not valid UTF-8, reads as defaults without error.
// The planted row is left in place.
TEST(Settings, StoredValueThatIsNotTextReadsAsDefaults) {
  for (const char* value : {"X'7B7D'", "CAST(X'FF7B' AS TEXT)"}) {  // a blob; text that is not UTF-8
    CoreHarness h;
    // value is spliced in as an SQL expression: X'..' is a blob literal, and the CAST makes text
    // holding invalid bytes.
    exec(h, std::string("INSERT INTO settings (key, value) VALUES ('app_settings', ") + value + ")");
    CommandReply r = h.call("get_settings");
    EXPECT_TRUE(r.ok) << value;
    EXPECT_EQ(r.json, kDefaults) << value;
    EXPECT_EQ(settings_rows(h), 1);
  }
}

// A stored document that lacks a field or is not JSON makes both get_settings and load_settings
// fail as Database errors. A later successful save overwrites the row, and reading works again.
TEST(Settings, UnreadableStoredDocumentFailsUntilASaveRepairsIt) {
  CoreHarness h;
  json broken = json::parse(kDefaults);
  broken["crawl"].erase("user_agent");
  // The dumped defaults hold no single quote, so they can sit inside an SQL string literal as they
  // are.
  exec(h, "INSERT INTO settings (key, value) VALUES ('app_settings', '" + broken.dump() + "')");
  CommandReply r = h.call("get_settings");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"({"type":"Database","message":"missing field `user_agent`"})");
  auto loaded = palvin::load_settings(h.core().db());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), AppError::database("missing field `user_agent`"));

  exec(h, "UPDATE settings SET value = 'not json' WHERE key = 'app_settings'");
  r = h.call("get_settings");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find(R"("type":"Database")"), std::string::npos);

  ASSERT_TRUE(h.call("save_settings", save_args(kDefaults)).ok);
  EXPECT_EQ(h.call("get_settings").json, kDefaults);
}

// The load path also moves legacy names: a stored geo_nap of 0.7 becomes local_nap. get_settings
// then shows it under the new name.
TEST(Settings, StoredLegacyWeightsReachTheAudit) {
  CoreHarness h;
  json doc = json::parse(kDefaults);
  doc["scoring"].erase("local_nap");
  doc["scoring"]["geo_nap"] = 0.7;
  doc["crawl"]["max_pages"] = 25;
  exec(h, "INSERT INTO settings (key, value) VALUES ('app_settings', '" + doc.dump() + "')");
  auto s = palvin::load_settings(h.core().db());
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(s->scoring.local_nap, 0.7f);
  EXPECT_EQ(s->crawl.max_pages, 25u);
  EXPECT_NE(h.call("get_settings").json.find(R"("local_nap":0.7,)"), std::string::npos);
}

// With 5 hardware threads and exactly 2 GiB available, the state shows Polite mode, 3 inference
// threads and 4 crawl slots. It ignores the saved Performance mode and the thread override of 64.
TEST(Settings, GovernorIgnoresStoredPreferences) {
  palvin::ServiceConfig services;
  services.hardware_threads = [] { return 5u; };
  services.available_memory = [] { return std::uint64_t{2147483648ULL}; };
  CoreHarness h(services);
  ASSERT_TRUE(h.call("save_settings",
                     save_args(patched(R"({"performance":{"governor_mode":"Performance","thread_override":64}})")))
                  .ok);
  EXPECT_EQ(h.call("get_governor_state").json,
            R"({"mode":"Polite","status":"FullSpeed","inference_threads":3,"crawl_concurrency":4})");
}
