// AuditMode and RunStatus: JSON writers, the strict mode reader and the lenient status reader.
#include "audit/runs/run_record.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "audit/runs/overloaded.hpp"
#include "db/statuses.hpp"

namespace palvin::audit {
namespace {

// The JSON name of a state, as distinct from its stored text; write_run_status keys its variants
// by these names, so the JSON stays in step with the status table.
std::string_view wire(db::RunState state) { return db::run_state_text(state).wire; }

// Variant names shared by the writer and the reader, and quoted in the unknown-variant message, so
// every place spells them alike.
constexpr std::string_view kSingleUrl = "SingleUrl";
constexpr std::string_view kSiteCrawl = "SiteCrawl";
constexpr std::string_view kCompetitor = "Competitor";

// Thrown for any variant name outside the three; the message lists all three accepted names.
[[noreturn]] void unknown_mode_variant(std::string_view name) {
  throw json::ReadError(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", name, kSingleUrl,
                                    kSiteCrawl, kCompetitor));
}

// Thrown when a bare string names SiteCrawl or Competitor: those variants carry fields, so only
// the one-key object form can hold them.
[[noreturn]] void unit_for_struct_variant(std::string_view name) {
  throw json::ReadError(fmt::format("invalid type: unit variant, expected struct variant AuditMode::{}", name));
}

// The content must be an object with a max_pages field read as an unsigned 32-bit number; field
// and read_u32 throw ReadError otherwise.
SiteCrawlMode read_site_crawl(const json::Json& content) {
  json::expect_object(content, "struct variant AuditMode::SiteCrawl");
  return SiteCrawlMode{json::read_u32(json::field(content, "max_pages"))};
}

// Every array item must be a string, and the list is read before max_pages_each, so a bad list is
// reported ahead of a bad count.
CompetitorMode read_competitor(const json::Json& content) {
  json::expect_object(content, "struct variant AuditMode::Competitor");
  CompetitorMode m;
  const json::Json& list = json::field(content, "competitors");
  if (!list.is_array()) json::invalid_type(list, "a sequence");
  for (const auto& item : list) m.competitors.push_back(json::read_string(item));
  m.max_pages_each = json::read_u32(json::field(content, "max_pages_each"));
  return m;
}

// One unsigned 32-bit decimal: ASCII digits with an optional leading '+', nothing else.
std::optional<std::uint32_t> parse_u32_piece(std::string_view s) {
  // Only one leading '+' is dropped before the digit check: "+" alone leaves nothing and fails,
  // "++3" fails on the second '+', and "-3" fails on the '-'.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Every character must be a digit, so a space or sign inside the piece rejects it rather than
  // stopping the parse part-way.
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  // Digits past 32 bits make from_chars report out of range, so "4294967295" is kept and
  // "4294967296" gives nothing.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Unit variants are written as a bare string and data variants as a one-key object around their
// fields, the shape read_audit_mode reads back.
void write_audit_mode(JsonWriter& w, const AuditMode& mode) {
  std::visit(Overloaded{
                 [&](const SingleUrlMode&) { w.string(kSingleUrl); },
                 [&](const SiteCrawlMode& m) {
                   w.begin_object().key(kSiteCrawl).begin_object().key("max_pages").uint64(m.max_pages);
                   w.end_object().end_object();
                 },
                 [&](const CompetitorMode& m) {
                   w.begin_object().key(kCompetitor).begin_object().key("competitors").begin_array();
                   for (const auto& c : m.competitors) w.string(c);
                   w.end_array().key("max_pages_each").uint64(m.max_pages_each).end_object().end_object();
                 },
             },
             mode);
}

std::string audit_mode_json(const AuditMode& mode) {
  JsonWriter w;
  write_audit_mode(w, mode);
  return w.take();
}

// Both forms are accepted. As a string only SingleUrl is valid; the struct variants get the
// unit-variant error and any other name the unknown-variant error.
AuditMode read_audit_mode(const json::Json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (name == kSingleUrl) return SingleUrlMode{};
    if (name == kSiteCrawl || name == kCompetitor) unit_for_struct_variant(name);
    unknown_mode_variant(name);
  }
  if (!v.is_object()) json::invalid_type(v, "string or map");
  // Exactly one key names the variant, so {} and an object naming two variants are both refused
  // here.
  if (v.size() != 1) throw json::ReadError("invalid value: map, expected map with a single key");
  auto only = v.begin();
  const std::string& name = only.key();
  const json::Json& content = only.value();
  // The object form of SingleUrl needs a null value: {"SingleUrl":null} is read, {"SingleUrl":{}}
  // is refused as the wrong type.
  if (name == kSingleUrl) {
    if (!content.is_null()) json::invalid_type(content, "unit variant");
    return SingleUrlMode{};
  }
  if (name == kSiteCrawl) return read_site_crawl(content);
  if (name == kCompetitor) return read_competitor(content);
  unknown_mode_variant(name);
}

// Every ReadError from the parse or the read becomes a Database error, because the text comes from
// the stored mode column; other exceptions are not caught.
Result<AuditMode> parse_audit_mode(std::string_view text) {
  try {
    return read_audit_mode(json::parse_or_throw(text));
  } catch (const json::ReadError& e) {
    return AppError::database(e.what());
  }
}

// Progress, pause and failure variants carry data and become one-key objects keyed by their wire
// name; the other four are that name as a plain string.
void write_run_status(JsonWriter& w, const RunStatus& status) {
  std::visit(Overloaded{
                 [&](const StatusPending&) { w.string(wire(db::RunState::Pending)); },
                 [&](const StatusCrawling& s) {
                   w.begin_object().key(wire(db::RunState::Crawling)).begin_object();
                   w.key("crawled").uint64(s.crawled).key("total").uint64(s.total);
                   w.end_object().end_object();
                 },
                 [&](const StatusAnalyzing& s) {
                   w.begin_object().key(wire(db::RunState::Analyzing)).begin_object();
                   w.key("analyzed").uint64(s.analyzed).key("total").uint64(s.total);
                   w.end_object().end_object();
                 },
                 [&](const StatusScoring&) { w.string(wire(db::RunState::Scoring)); },
                 [&](const StatusDone&) { w.string(wire(db::RunState::Done)); },
                 [&](const StatusPaused& s) {
                   w.begin_object().key(wire(db::RunState::Paused)).begin_object().key("reason").string(s.reason);
                   w.end_object().end_object();
                 },
                 [&](const StatusFailed& s) {
                   w.begin_object().key(wire(db::RunState::Failed)).begin_object().key("cause").string(s.cause);
                   w.end_object().end_object();
                 },
                 [&](const StatusCancelled&) { w.string(wire(db::RunState::Cancelled)); },
             },
             status);
}

std::string run_status_json(const RunStatus& status) {
  JsonWriter w;
  write_run_status(w, status);
  return w.take();
}

// The stored progress text of the crawl phase; the single-page flow writes crawling_status(0, 1)
// before it fetches.
std::string crawling_status(std::uint32_t crawled, std::uint32_t total) {
  return db::run_progress_text(db::RunState::Crawling, crawled, total);
}

std::string analyzing_status(std::uint32_t analyzed, std::uint32_t total) {
  return db::run_progress_text(db::RunState::Analyzing, analyzed, total);
}

// Paused gives nothing, so there is no stored text for callers to write; Failed keeps its cause
// through run_failed_text.
std::optional<std::string> stored_run_status(const RunStatus& status) {
  return std::visit(Overloaded{
                        [](const StatusPending&) -> std::optional<std::string> { return std::string(db::stored_run_text(db::RunState::Pending)); },
                        [](const StatusCrawling& s) -> std::optional<std::string> {
                          return crawling_status(s.crawled, s.total);
                        },
                        [](const StatusAnalyzing& s) -> std::optional<std::string> {
                          return analyzing_status(s.analyzed, s.total);
                        },
                        [](const StatusScoring&) -> std::optional<std::string> { return std::string(db::stored_run_text(db::RunState::Scoring)); },
                        [](const StatusDone&) -> std::optional<std::string> { return std::string(db::stored_run_text(db::RunState::Done)); },
                        [](const StatusPaused&) -> std::optional<std::string> { return std::nullopt; },
                        [](const StatusFailed& s) -> std::optional<std::string> {
                          return db::run_failed_text(s.cause);
                        },
                        [](const StatusCancelled&) -> std::optional<std::string> {
                          return std::string(db::stored_run_text(db::RunState::Cancelled));
                        },
                    },
                    status);
}

// When text does not start with prefix, rest is empty and the result is {0, 1}. Otherwise the
// colon-separated pieces are scanned and the first two that parse are taken, skipping pieces that
// do not; a remainder of ":3:10" gives {3, 10} because the empty first piece is skipped, and
// ":x:7" gives {7, 1}.
std::pair<std::uint32_t, std::uint32_t> parse_progress_pair(std::string_view text, std::string_view prefix) {
  std::string_view rest = text.substr(0, prefix.size()) == prefix ? text.substr(prefix.size()) : std::string_view();
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> second;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    if (auto n = parse_u32_piece(piece)) {
      if (!first) {
        first = n;
      } else {
        second = n;
        break;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // No number at all gives {0, 1}; a lone first number gets a total of 1.
  if (!first) return {0, 1};
  return {*first, second.value_or(1)};
}

// The state comes from the stored text, and that state's own stored text serves as the prefix:
// Crawling and Analyzing read their progress after it, and Failed keeps the rest as its cause.
RunStatus parse_run_status(std::string_view text) {
  const db::RunState state = db::run_state_from_stored(text);
  const std::string_view prefix = db::run_state_text(state).stored;
  switch (state) {
    case db::RunState::Crawling: {
      auto [n, m] = parse_progress_pair(text, prefix);
      return StatusCrawling{n, m};
    }
    case db::RunState::Analyzing: {
      auto [n, m] = parse_progress_pair(text, prefix);
      return StatusAnalyzing{n, m};
    }
    case db::RunState::Scoring: return StatusScoring{};
    case db::RunState::Done: return StatusDone{};
    case db::RunState::Cancelled: return StatusCancelled{};
    // The cause is the text after the state's stored prefix, taken as it is.
    case db::RunState::Failed: return StatusFailed{std::string(text.substr(prefix.size()))};
    // Paused has no stored form, so this case and Pending both reach the Pending result below.
    case db::RunState::Pending:
    case db::RunState::Paused: break;
  }
  return StatusPending{};
}

}  // namespace palvin::audit
