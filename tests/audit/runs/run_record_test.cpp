/*
 * Tests the audit mode and run status conversions in run_record. audit_mode_json writes a mode as
 * externally tagged JSON; read_audit_mode reads a parsed JSON value and throws json::ReadError
 * with a fixed message; parse_audit_mode reads stored text and returns a result whose error is a
 * Database AppError. For statuses, run_status_json writes JSON, stored_run_status gives the stored
 * text where one exists, and parse_run_status reads that text back, with fallback readings for
 * malformed text. The tables record exact error messages and each fallback reading.
 */
#include <gtest/gtest.h>

#include "audit/runs/run_record.hpp"

using namespace palvin::audit;
namespace json = palvin::json;

namespace {

// Reads a mode from JSON text; "ok:<written form>" or "err:<reader text>".
std::string read_mode(const std::string& text) {
  try {
    // Reads and then writes again, so an ok case shows the normalised form; only ReadError is
    // caught, so any other exception fails the test.
    return "ok:" + audit_mode_json(read_audit_mode(json::parse_or_throw(text)));
  } catch (const json::ReadError& e) {
    return std::string("err:") + e.what();
  }
}

}  // namespace

TEST(AuditMode, WritesCompactExternallyTaggedJson) {
  EXPECT_EQ(audit_mode_json(SingleUrlMode{}), "\"SingleUrl\"");
  EXPECT_EQ(audit_mode_json(SiteCrawlMode{25}), R"({"SiteCrawl":{"max_pages":25}})");
  // The largest u32 budget is written unchanged, and competitor urls are written as given.
  EXPECT_EQ(audit_mode_json(CompetitorMode{{"https://a.test/", "b"}, 4294967295u}),
            R"({"Competitor":{"competitors":["https://a.test/","b"],"max_pages_each":4294967295}})");
  EXPECT_EQ(audit_mode_json(CompetitorMode{{}, 0}), R"({"Competitor":{"competitors":[],"max_pages_each":0}})");
}

TEST(AuditMode, ReaderTable) {
  struct Case {
    const char* in;
    const char* want;
    const char* why;
  };
  // A unit variant reads as a bare string or as its key with null; a struct variant needs an
  // object under exactly one key; max_pages must be a whole number within u32; unknown keys inside
  // the object are dropped.
  const Case cases[] = {
      {R"("SingleUrl")", R"(ok:"SingleUrl")", "bare unit variant"},
      {R"({"SingleUrl":null})", R"(ok:"SingleUrl")", "unit variant with null content"},
      {R"({"SiteCrawl":{"max_pages":0}})", R"(ok:{"SiteCrawl":{"max_pages":0}})", "zero budget kept"},
      {R"({"SiteCrawl":{"max_pages":7,"extra":true}})", R"(ok:{"SiteCrawl":{"max_pages":7}})", "unknown key ignored"},
      {R"({"Competitor":{"competitors":["x"],"max_pages_each":3}})",
       R"(ok:{"Competitor":{"competitors":["x"],"max_pages_each":3}})", "competitor reads (start refuses it later)"},
      {R"("SiteCrawl")", "err:invalid type: unit variant, expected struct variant AuditMode::SiteCrawl",
       "struct variant as a bare string"},
      {R"("Competitor")", "err:invalid type: unit variant, expected struct variant AuditMode::Competitor",
       "struct variant as a bare string"},
      {R"("singleurl")", "err:unknown variant `singleurl`, expected one of `SingleUrl`, `SiteCrawl`, `Competitor`",
       "names are case-sensitive"},
      {R"({"Bogus":{}})", "err:unknown variant `Bogus`, expected one of `SingleUrl`, `SiteCrawl`, `Competitor`",
       "unknown key"},
      {R"({})", "err:invalid value: map, expected map with a single key", "no key"},
      {R"({"SingleUrl":null,"SiteCrawl":{"max_pages":1}})", "err:invalid value: map, expected map with a single key",
       "two keys"},
      {R"({"SingleUrl":5})", "err:invalid type: integer `5`, expected unit variant", "unit content must be null"},
      {R"({"SiteCrawl":{}})", "err:missing field `max_pages`", "missing budget"},
      {R"({"SiteCrawl":[3]})", "err:invalid type: sequence, expected struct variant AuditMode::SiteCrawl",
       "content must be an object"},
      {R"({"SiteCrawl":null})", "err:invalid type: null, expected struct variant AuditMode::SiteCrawl",
       "null content of a struct variant"},
      {R"({"SiteCrawl":{"max_pages":-1}})", "err:invalid value: integer `-1`, expected u32", "negative budget"},
      {R"({"SiteCrawl":{"max_pages":4294967296}})", "err:invalid value: integer `4294967296`, expected u32",
       "budget above u32"},
      {R"({"SiteCrawl":{"max_pages":2.5}})", "err:invalid type: floating point `2.5`, expected u32",
       "fractional budget"},
      {R"({"Competitor":{"max_pages_each":3}})", "err:missing field `competitors`", "missing list"},
      {R"({"Competitor":{"competitors":"x","max_pages_each":3}})", "err:invalid type: string \"x\", expected a sequence",
       "list must be an array"},
      {R"({"Competitor":{"competitors":[1],"max_pages_each":3}})", "err:invalid type: integer `1`, expected a string",
       "list of strings"},
      {R"(5)", "err:invalid type: integer `5`, expected string or map", "other JSON types"},
      {R"(null)", "err:invalid type: null, expected string or map", "null mode"},
      {R"(["SingleUrl"])", "err:invalid type: sequence, expected string or map", "array mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mode(c.in), c.want) << c.in << " — " << c.why;
}

TEST(AuditMode, StoredTextRefusalsAreDatabaseErrors) {
  // Stored text that reads cleanly equals the matching AuditMode variant.
  auto ok = parse_audit_mode(R"({"SiteCrawl":{"max_pages":9}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, AuditMode(SiteCrawlMode{9}));

  // A repeated key inside the variant is refused with "duplicate field" as a Database error.
  auto dup = parse_audit_mode(R"({"SiteCrawl":{"max_pages":1,"max_pages":2}})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind(), palvin::AppError::Kind::Database);
  EXPECT_EQ(dup.error().text(), "duplicate field `max_pages`");

  // Text that is not JSON, empty text and trailing text after a value all fail as Database errors
  // with some message.
  for (const char* bad : {"not json", "", "\"SingleUrl\" x"}) {
    auto r = parse_audit_mode(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), palvin::AppError::Kind::Database) << bad;
    EXPECT_FALSE(r.error().text().empty()) << bad;
  }
}

TEST(RunStatus, JsonForms) {
  struct Case {
    RunStatus s;
    const char* json;
    const char* stored;  // nullptr: no stored form
  };
  // Paused has no stored form, so stored_run_status returns an empty optional; every other status
  // writes stored text that reads back to the same status.
  const Case cases[] = {
      {StatusPending{}, R"("Pending")", "pending"},
      {StatusCrawling{3, 10}, R"({"Crawling":{"crawled":3,"total":10}})", "crawling:3:10"},
      {StatusAnalyzing{0, 1}, R"({"Analyzing":{"analyzed":0,"total":1}})", "analyzing:0:1"},
      {StatusScoring{}, R"("Scoring")", "scoring"},
      {StatusDone{}, R"("Done")", "done"},
      {StatusPaused{"low \"memory\""}, R"({"Paused":{"reason":"low \"memory\""}})", nullptr},
      {StatusFailed{"Crawl error: x"}, R"({"Failed":{"cause":"Crawl error: x"}})", "failed:Crawl error: x"},
      {StatusCancelled{}, R"("Cancelled")", "cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_status_json(c.s), c.json);
    auto stored = stored_run_status(c.s);
    if (c.stored == nullptr) {
      EXPECT_FALSE(stored.has_value()) << c.json;
    } else {
      ASSERT_TRUE(stored.has_value()) << c.json;
      EXPECT_EQ(*stored, c.stored);
      EXPECT_EQ(parse_run_status(*stored), c.s) << "stored text reads back: " << *stored;
    }
  }
}

TEST(RunStatus, StoredTextTable) {
  struct Case {
    std::string in;
    const char* want;  // JSON form of the reading
  };
  // After the prefix, colon-separated parts that read as a u32 (a leading + allowed) fill the two
  // counters in order, and parts that do not read are skipped; a missing first counter is 0 and a
  // missing total is 1. Example "analyzing:-1:++2:9": -1 and ++2 do not read, so 9 becomes
  // analyzed and total is 1. Failed keeps everything after "failed:", colons included; any other
  // text, including a wrong case, a trailing space or "paused:x", reads as Pending.
  const Case cases[] = {
      {"crawling:3:10", R"({"Crawling":{"crawled":3,"total":10}})"},
      {"crawling:", R"({"Crawling":{"crawled":0,"total":1}})"},
      {"crawling:x:7", R"({"Crawling":{"crawled":7,"total":1}})"},
      {"crawling:5:", R"({"Crawling":{"crawled":5,"total":1}})"},
      {"crawling:+5:+6", R"({"Crawling":{"crawled":5,"total":6}})"},
      {"crawling:4294967296:2:3", R"({"Crawling":{"crawled":2,"total":3}})"},
      {"crawling: 1:2", R"({"Crawling":{"crawled":2,"total":1}})"},
      {"crawling:2:0", R"({"Crawling":{"crawled":2,"total":0}})"},
      {"analyzing:1:2:3", R"({"Analyzing":{"analyzed":1,"total":2}})"},
      {"analyzing:-1:++2:9", R"({"Analyzing":{"analyzed":9,"total":1}})"},
      {"failed:", R"({"Failed":{"cause":""}})"},
      {"failed:Crawl error: a:b", R"({"Failed":{"cause":"Crawl error: a:b"}})"},
      {"scoring", R"("Scoring")"},
      {"done", R"("Done")"},
      {"cancelled", R"("Cancelled")"},
      {"pending", R"("Pending")"},
      {"Done", R"("Pending")"},
      {"done ", R"("Pending")"},
      {"Crawling:1:2", R"("Pending")"},
      {"crawling", R"("Pending")"},
      {"", R"("Pending")"},
      {"paused:x", R"("Pending")"},
  };
  // Each reading is compared through its JSON form.
  for (const auto& c : cases) EXPECT_EQ(run_status_json(parse_run_status(c.in)), c.want) << '"' << c.in << '"';
}
