// AuditMode and RunStatus: JSON writers, the strict mode reader and the lenient status reader.
#include "audit/runs/run_record.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "audit/runs/overloaded.hpp"

namespace palvin::audit {
namespace {

constexpr std::string_view kSingleUrl = "SingleUrl";
constexpr std::string_view kSiteCrawl = "SiteCrawl";
constexpr std::string_view kCompetitor = "Competitor";

[[noreturn]] void unknown_mode_variant(std::string_view name) {
  throw json::ReadError(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", name, kSingleUrl,
                                    kSiteCrawl, kCompetitor));
}

[[noreturn]] void unit_for_struct_variant(std::string_view name) {
  throw json::ReadError(fmt::format("invalid type: unit variant, expected struct variant AuditMode::{}", name));
}

SiteCrawlMode read_site_crawl(const json::Json& content) {
  json::expect_object(content, "struct variant AuditMode::SiteCrawl");
  return SiteCrawlMode{json::read_u32(json::field(content, "max_pages"))};
}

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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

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

AuditMode read_audit_mode(const json::Json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (name == kSingleUrl) return SingleUrlMode{};
    if (name == kSiteCrawl || name == kCompetitor) unit_for_struct_variant(name);
    unknown_mode_variant(name);
  }
  if (!v.is_object()) json::invalid_type(v, "string or map");
  if (v.size() != 1) throw json::ReadError("invalid value: map, expected map with a single key");
  auto only = v.begin();
  const std::string& name = only.key();
  const json::Json& content = only.value();
  if (name == kSingleUrl) {
    if (!content.is_null()) json::invalid_type(content, "unit variant");
    return SingleUrlMode{};
  }
  if (name == kSiteCrawl) return read_site_crawl(content);
  if (name == kCompetitor) return read_competitor(content);
  unknown_mode_variant(name);
}

Result<AuditMode> parse_audit_mode(std::string_view text) {
  try {
    return read_audit_mode(json::parse_or_throw(text));
  } catch (const json::ReadError& e) {
    return AppError::database(e.what());
  }
}

void write_run_status(JsonWriter& w, const RunStatus& status) {
  std::visit(Overloaded{
                 [&](const StatusPending&) { w.string("Pending"); },
                 [&](const StatusCrawling& s) {
                   w.begin_object().key("Crawling").begin_object();
                   w.key("crawled").uint64(s.crawled).key("total").uint64(s.total);
                   w.end_object().end_object();
                 },
                 [&](const StatusAnalyzing& s) {
                   w.begin_object().key("Analyzing").begin_object();
                   w.key("analyzed").uint64(s.analyzed).key("total").uint64(s.total);
                   w.end_object().end_object();
                 },
                 [&](const StatusScoring&) { w.string("Scoring"); },
                 [&](const StatusDone&) { w.string("Done"); },
                 [&](const StatusPaused& s) {
                   w.begin_object().key("Paused").begin_object().key("reason").string(s.reason);
                   w.end_object().end_object();
                 },
                 [&](const StatusFailed& s) {
                   w.begin_object().key("Failed").begin_object().key("cause").string(s.cause);
                   w.end_object().end_object();
                 },
                 [&](const StatusCancelled&) { w.string("Cancelled"); },
             },
             status);
}

std::string run_status_json(const RunStatus& status) {
  JsonWriter w;
  write_run_status(w, status);
  return w.take();
}

std::string crawling_status(std::uint32_t crawled, std::uint32_t total) {
  return fmt::format("crawling:{}:{}", crawled, total);
}

std::string analyzing_status(std::uint32_t analyzed, std::uint32_t total) {
  return fmt::format("analyzing:{}:{}", analyzed, total);
}

std::optional<std::string> stored_run_status(const RunStatus& status) {
  return std::visit(Overloaded{
                        [](const StatusPending&) -> std::optional<std::string> { return std::string(kStatusPending); },
                        [](const StatusCrawling& s) -> std::optional<std::string> {
                          return crawling_status(s.crawled, s.total);
                        },
                        [](const StatusAnalyzing& s) -> std::optional<std::string> {
                          return analyzing_status(s.analyzed, s.total);
                        },
                        [](const StatusScoring&) -> std::optional<std::string> { return std::string(kStatusScoring); },
                        [](const StatusDone&) -> std::optional<std::string> { return std::string(kStatusDone); },
                        [](const StatusPaused&) -> std::optional<std::string> { return std::nullopt; },
                        [](const StatusFailed& s) -> std::optional<std::string> {
                          return std::string(kStatusFailedPrefix) + s.cause;
                        },
                        [](const StatusCancelled&) -> std::optional<std::string> {
                          return std::string(kStatusCancelled);
                        },
                    },
                    status);
}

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
  if (!first) return {0, 1};
  return {*first, second.value_or(1)};
}

RunStatus parse_run_status(std::string_view text) {
  if (text == kStatusScoring) return StatusScoring{};
  if (text == kStatusDone) return StatusDone{};
  if (text == kStatusCancelled) return StatusCancelled{};
  if (text.starts_with("crawling:")) {
    auto [n, m] = parse_progress_pair(text, "crawling:");
    return StatusCrawling{n, m};
  }
  if (text.starts_with("analyzing:")) {
    auto [n, m] = parse_progress_pair(text, "analyzing:");
    return StatusAnalyzing{n, m};
  }
  if (text.starts_with(kStatusFailedPrefix)) return StatusFailed{std::string(text.substr(kStatusFailedPrefix.size()))};
  return StatusPending{};
}

}  // namespace palvin::audit
