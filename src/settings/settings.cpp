// Settings record: reader, legacy weight names, document writer, load and save.
#include "settings/settings.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/json_write.hpp"
#include "core/text.hpp"
#include "db/db_state.hpp"

namespace palvin {
namespace {

using json::Json;

// Reads the members of one record in record order. Present members are read (a value of
// the wrong kind throws at once); the first absent required member is remembered and
// reported by finish(), so a wrong value anywhere wins over a missing key.
class RecordReader {
 public:
  RecordReader(const Json& v, std::string_view what) : obj_(json::expect_object(v, what)) {}

  // A missing key only records its name the first time, so later keys are still read and can throw
  // for a wrong value before finish() reports the gap.
  template <class T, class F>
  void required(std::string_view key, T& out, F reader) {
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      if (missing_.empty()) missing_ = key;
      return;
    }
    out = reader(*it, key);
  }

  // An absent key resets the field, so a value set before the read does not survive it.
  template <class T, class F>
  void optional(std::string_view key, std::optional<T>& out, F reader) {
    const Json* v = json::optional_field(obj_, key);
    if (v == nullptr) {
      out.reset();
    } else {
      out = reader(*v, key);
    }
  }

  void finish() const {
    if (!missing_.empty()) throw json::ReadError(fmt::format("missing field `{}`", missing_));
  }

 private:
  const Json& obj_;
  // A view of the key argument; every key passed in this file is a string literal, so it outlives
  // the reader.
  std::string_view missing_;
};

// The key parameter lets every reader fit RecordReader's signature; these plain readers do not use
// it.
std::uint32_t u32_value(const Json& v, std::string_view) { return json::read_u32(v); }
bool bool_value(const Json& v, std::string_view) { return json::read_bool(v); }
std::string string_value(const Json& v, std::string_view) { return json::read_string(v); }

// Any JSON number narrowed to the nearest 32-bit float; one with no finite 32-bit value
// (beyond about ±3.4e38) is refused naming the key, since it could not be written back.
float f32_value(const Json& v, std::string_view key) {
  // read_f32 narrows the number, so a value beyond float range comes out infinite here and is
  // refused.
  float f = json::read_f32(v);
  if (!std::isfinite(f)) {
    throw json::ReadError(fmt::format("invalid value: {}, expected a finite 32-bit float for `{}`",
                                      json::describe(v), key));
  }
  return f;
}

GovernorMode governor_mode_value(const Json& v, std::string_view) {
  // The cast relies on read_enum returning the position of the matched name, and the list is in
  // the enum's declaration order.
  return static_cast<GovernorMode>(json::read_enum(v, {"Polite", "Performance", "Background"}));
}

ExportFormat export_format_value(const Json& v, std::string_view) {
  return static_cast<ExportFormat>(json::read_enum(v, {"Html", "Pdf"}));
}

// A nested record uses its own reader, so a key missing inside `crawl` is thrown while `crawl` is
// read, before the outer record looks at `scoring`.
CrawlSettings crawl_value(const Json& v, std::string_view) {
  CrawlSettings c;
  RecordReader r(v, "struct CrawlSettings");
  r.required("max_pages", c.max_pages, u32_value);
  r.required("rate_limit_rps", c.rate_limit_rps, f32_value);
  r.required("user_agent", c.user_agent, string_value);
  r.required("respect_robots_txt", c.respect_robots_txt, bool_value);
  r.finish();
  return c;
}

ScoringWeights scoring_value(const Json& v, std::string_view) {
  ScoringWeights w;
  RecordReader r(v, "struct ScoringWeights");
  r.required("seo_technical", w.seo_technical, f32_value);
  r.required("seo_on_page", w.seo_on_page, f32_value);
  r.required("seo_content", w.seo_content, f32_value);
  r.required("local_nap", w.local_nap, f32_value);
  r.required("local_schema", w.local_schema, f32_value);
  r.required("local_relevance", w.local_relevance, f32_value);
  r.required("aeo_schema", w.aeo_schema, f32_value);
  r.required("aeo_answer_patterns", w.aeo_answer_patterns, f32_value);
  r.required("aeo_entity_coverage", w.aeo_entity_coverage, f32_value);
  r.finish();
  return w;
}

PerformanceSettings performance_value(const Json& v, std::string_view) {
  PerformanceSettings p;
  RecordReader r(v, "struct PerformanceSettings");
  r.required("governor_mode", p.governor_mode, governor_mode_value);
  r.optional("thread_override", p.thread_override, u32_value);
  r.finish();
  return p;
}

ExportSettings export_value(const Json& v, std::string_view) {
  ExportSettings e;
  RecordReader r(v, "struct ExportSettings");
  r.required("include_branding", e.include_branding, bool_value);
  r.required("default_format", e.default_format, export_format_value);
  r.finish();
  return e;
}

// Earlier documents named three weights geo_*; each moves to its new name unless the new
// name is already present (then the old member stays and is ignored as unknown).
void move_legacy_weights(Json& doc) {
  // Anything but an object document with an object `scoring` is left as it is for read_settings to
  // report.
  if (!doc.is_object()) return;
  auto scoring = doc.find("scoring");
  if (scoring == doc.end() || !scoring->is_object()) return;
  static constexpr std::pair<const char*, const char*> kMoves[] = {
      {"geo_nap", "local_nap"}, {"geo_schema", "local_schema"}, {"geo_relevance", "local_relevance"}};
  // For example `{"geo_nap": 0.5}` becomes `{"local_nap": 0.5}`, while a record holding both names
  // keeps geo_nap untouched.
  for (auto [legacy, current] : kMoves) {
    if (scoring->contains(current)) continue;
    auto old = scoring->find(legacy);
    if (old == scoring->end()) continue;
    // The value is moved out first because erasing through `old` ends its use.
    Json value = std::move(*old);
    scoring->erase(old);
    (*scoring)[current] = std::move(value);
  }
}

}  // namespace

// Every value other than Pdf is named Html.
const char* export_format_name(ExportFormat f) { return f == ExportFormat::Pdf ? "Pdf" : "Html"; }

Settings default_settings() { return Settings{}; }

// The four records are read in order; a nested reader throws from inside required(), so its error
// wins over a missing outer key.
Settings read_settings(const Json& v) {
  Settings s;
  RecordReader r(v, "struct Settings");
  r.required("crawl", s.crawl, crawl_value);
  r.required("scoring", s.scoring, scoring_value);
  r.required("performance", s.performance, performance_value);
  r.required("export", s.export_, export_value);
  r.finish();
  return s;
}

// The extra check runs after the full read, so a structural error is reported ahead of the user
// agent.
Settings read_settings_to_save(const Json& v) {
  Settings s = read_settings(v);
  if (has_control_characters(s.crawl.user_agent)) {
    throw json::ReadError(
        "invalid value: a string with control characters, expected a user agent that a request can carry "
        "for `user_agent`");
  }
  return s;
}

// Both a parse failure and a read failure come back as a Database error; the legacy move runs
// before the strict read so older documents still supply the required keys.
Result<Settings> parse_settings(std::string_view document) {
  std::string error;
  auto parsed = json::parse_document(document, &error);
  if (!parsed.ok()) return AppError::database(error);
  Json doc = std::move(parsed).value();
  move_legacy_weights(doc);
  try {
    return read_settings(doc);
  } catch (const json::ReadError& e) {
    return AppError::database(e.what());
  }
}

// Keys are written under the same records and names that read_settings requires.
std::string serialize_settings(const Settings& s) {
  JsonWriter w;
  w.begin_object();
  w.key("crawl").begin_object();
  w.key("max_pages").uint64(s.crawl.max_pages);
  w.key("rate_limit_rps").f32(s.crawl.rate_limit_rps);
  w.key("user_agent").string(s.crawl.user_agent);
  w.key("respect_robots_txt").boolean(s.crawl.respect_robots_txt);
  w.end_object();
  const ScoringWeights& sc = s.scoring;
  w.key("scoring").begin_object();
  w.key("seo_technical").f32(sc.seo_technical);
  w.key("seo_on_page").f32(sc.seo_on_page);
  w.key("seo_content").f32(sc.seo_content);
  w.key("local_nap").f32(sc.local_nap);
  w.key("local_schema").f32(sc.local_schema);
  w.key("local_relevance").f32(sc.local_relevance);
  w.key("aeo_schema").f32(sc.aeo_schema);
  w.key("aeo_answer_patterns").f32(sc.aeo_answer_patterns);
  w.key("aeo_entity_coverage").f32(sc.aeo_entity_coverage);
  w.end_object();
  w.key("performance").begin_object();
  w.key("governor_mode").string(governor_mode_name(s.performance.governor_mode));
  w.key("thread_override").opt_uint64(s.performance.thread_override);
  w.end_object();
  w.key("export").begin_object();
  w.key("include_branding").boolean(s.export_.include_branding);
  w.key("default_format").string(export_format_name(s.export_.default_format));
  w.end_object();
  w.end_object();
  return w.take();
}

// Only a failed statement, a missing row, a non-text value or invalid UTF-8 fall back to defaults;
// readable text that fails to parse is returned as an error.
Result<Settings> load_settings(db::DbState& db) {
  db::ReadGuard guard = db.read();
  // Any failure to fetch the document as UTF-8 text leaves the defaults in force.
  auto stmt = guard->prepare("SELECT value FROM settings WHERE key = 'app_settings'");
  if (!stmt.ok()) return default_settings();
  auto row = stmt->step();
  // A successful step that yields no row is the first-run case.
  if (!row.ok() || !*row || stmt->column_type(0) != SQLITE_TEXT) return default_settings();
  std::string document = stmt->text(0);
  if (!is_valid_utf8(document)) return default_settings();
  return parse_settings(document);
}

// The check comes before serializing and before taking the write lock, so a refused record leaves
// the stored row untouched.
Status save_settings(db::DbState& db, const Settings& s) {
  // Refused here, as every audit would refuse it, rather than stored to fail every run.
  if (has_control_characters(s.crawl.user_agent)) return AppError::crawl(std::string(kUserAgentControlText));
  std::string document = serialize_settings(s);
  db::WriteGuard guard = db.lock();
  // INSERT OR REPLACE keeps a single row under the key app_settings, overwriting the previous
  // document.
  PALVIN_TRY(db::Stmt stmt, guard->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('app_settings', ?1)"));
  stmt.bind(1, document);
  return stmt.run();
}

}  // namespace palvin
