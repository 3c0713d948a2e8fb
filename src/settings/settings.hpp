// The user's settings record: defaults, the strict reader, the stored document form, and
// loading and saving it in the `settings` table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/governor.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace palvin {

namespace db {
class DbState;
}

enum class ExportFormat { Html, Pdf };

const char* export_format_name(ExportFormat f);

struct CrawlSettings {
  std::uint32_t max_pages = 1000;
  float rate_limit_rps = 2.0f;
  std::string user_agent = "dudezodavar/0.1";
  bool respect_robots_txt = true;

  bool operator==(const CrawlSettings&) const = default;
};

struct ScoringWeights {
  float seo_technical = 0.4f;
  float seo_on_page = 0.35f;
  float seo_content = 0.25f;
  float local_nap = 0.4f;
  float local_schema = 0.3f;
  float local_relevance = 0.3f;
  float aeo_schema = 0.35f;
  float aeo_answer_patterns = 0.4f;
  float aeo_entity_coverage = 0.25f;

  bool operator==(const ScoringWeights&) const = default;
};

struct PerformanceSettings {
  GovernorMode governor_mode = GovernorMode::Polite;
  std::optional<std::uint32_t> thread_override;

  bool operator==(const PerformanceSettings&) const = default;
};

struct ExportSettings {
  bool include_branding = false;
  ExportFormat default_format = ExportFormat::Html;

  bool operator==(const ExportSettings&) const = default;
};

struct Settings {
  CrawlSettings crawl;
  ScoringWeights scoring;
  PerformanceSettings performance;
  // Written and read under the key "export" (a reserved word in C++).
  ExportSettings export_;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Reads a parsed JSON value as a record: objects only, every key required except
// `thread_override`, unknown keys ignored, integers and enumeration names exact. A number
// for a float key that has no finite 32-bit value is refused, so that what is saved always
// reads back. Throws json::ReadError with the reader's message.
Settings read_settings(const json::Json& v);

// Reads the `settings` argument of a save: as read_settings, and a user agent with control
// characters (one no request could carry) is refused naming `user_agent`, so the save is
// refused as any other unusable argument is.
Settings read_settings_to_save(const json::Json& v);

// Parses a stored document: moves the earlier `geo_*` weight names to their `local_*`
// names where the new name is absent, then reads it strictly. A failure is a Database
// error carrying the reader's message.
Result<Settings> parse_settings(std::string_view document);

// The compact document: keys in record order, floats in the system's float format.
std::string serialize_settings(const Settings& s);

// The stored record, or the defaults while no readable row exists. A row whose document
// cannot be read is a Database error.
Result<Settings> load_settings(db::DbState& db);

// Replaces the stored document with `s`. A user agent with control characters (one no
// audit could send) is refused as the audit refuses it, a Crawl error, and nothing is stored.
Status save_settings(db::DbState& db, const Settings& s);

}  // namespace palvin
