// Process logger and its directive filter.
#include "core/logging.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace palvin::log {
namespace {

// A level name; `ok` is false when the text names no level ("off" is a level: none).
struct ParsedLevel {
  bool ok = false;
  std::optional<Level> level;
};

// Matching ignores ASCII case, so "WARN" is a level but "warning" is not.
ParsedLevel parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (l == "error") return {true, Level::Error};
  if (l == "warn") return {true, Level::Warn};
  if (l == "info") return {true, Level::Info};
  if (l == "debug") return {true, Level::Debug};
  if (l == "trace") return {true, Level::Trace};
  // "off" is a known name, so ok is true, but it carries no level. A directive made from it turns
  // its target off.
  if (l == "off") return {true, std::nullopt};
  return {};
}

// "palvin_audit::db" passes; an empty target or one with a space or '=' fails.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Worked cases: "debug" gives {"", Debug}; "palvin_audit" gives {"palvin_audit", Trace}; "x=loud"
// gives nothing. A bare piece is tried as a level first, so a target spelt like a level name can
// only be given with "=".
std::optional<Directive> parse_directive(std::string_view piece) {
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // A bare level applies to every target; a bare target enables all its levels.
    if (auto lvl = parse_level(piece); lvl.ok) return Directive{"", lvl.level};
    if (valid_target(piece)) return Directive{std::string(piece), Level::Trace};
    return std::nullopt;
  }
  auto target = piece.substr(0, eq);
  auto level = piece.substr(eq + 1);
  if (!valid_target(target)) return std::nullopt;
  auto lvl = parse_level(level);
  if (!lvl.ok) return std::nullopt;
  return Directive{std::string(target), lvl.level};
}

// One mutex guards both installed and config. Every function below that reads or changes them
// takes it.
struct State {
  std::mutex mu;
  bool installed = false;
  Config config;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  size_t start = 0;
  // The test uses <= so that the piece after the last comma is read. Empty pieces are skipped, so
  // "a,,b," is fine and "" gives a filter with no directives.
  while (start <= directives.size()) {
    size_t comma = directives.find(',', start);
    if (comma == std::string_view::npos) comma = directives.size();
    auto piece = directives.substr(start, comma - start);
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      f.directives_.push_back(std::move(*d));
    }
    start = comma + 1;
  }
  return f;
}

Filter Filter::default_filter() { return *parse(kDefaultDirective); }

Filter Filter::from_env_value(const char* value) {
  if (value == nullptr) return default_filter();
  std::string_view v(value);
  // A filter with no directives enables nothing, so an empty variable silences every target.
  if (v.empty()) return Filter{};
  auto f = parse(v);
  return f ? *f : default_filter();
}

bool Filter::enabled(std::string_view target, Level level) const {
  // The directive with the longest matching target prefix decides.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The prefix test works on raw text, so target "palvin" also matches "palvin_audit" and
    // "palvinx".
    if (target.substr(0, d.target.size()) != d.target) continue;
    // The >= means that among targets of equal length, the later directive wins. With
    // "info,palvin_audit=debug", target "palvin_audit::db" at Debug is decided by the longer
    // prefix.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best || !best->level) return false;
  // Levels run from Error=1 to Trace=5, so a level passes when its number is no higher than the
  // directive's; Warn (2) passes under Info (3).
  return static_cast<int>(level) <= static_cast<int>(*best->level);
}

bool color_enabled(bool stdout_is_terminal, const char* no_color) {
  // NO_COLOR set to an empty string counts as unset.
  return stdout_is_terminal && (no_color == nullptr || no_color[0] == '\0');
}

Surroundings process_surroundings() {
  Surroundings s;
  s.filter = std::getenv(kFilterVariable);
  s.no_color = std::getenv("NO_COLOR");
  s.stdout_is_terminal = ::isatty(::fileno(stdout)) == 1;
  return s;
}

Config config_from(const Surroundings& s) {
  Config c;
  c.filter = Filter::from_env_value(s.filter);
  c.color = color_enabled(s.stdout_is_terminal, s.no_color);
  return c;
}

bool install(Config config) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  // The first install wins; later calls leave the configuration as it is.
  if (s.installed) return false;
  s.config = std::move(config);
  s.installed = true;
  return true;
}

bool install_from_env() { return install(config_from(process_surroundings())); }

// This ignores installed, so it both installs and overwrites.
void replace_for_tests(Config config) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.config = std::move(config);
  s.installed = true;
}

bool enabled(std::string_view target, Level level) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  return s.installed && s.config.filter.enabled(target, level);
}

std::string format_line(Level level, std::string_view target, std::string_view message, bool color) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = system_clock::to_time_t(now);
  // The remainder gives the fraction of the current second, printed as six digits before the Z of
  // a UTC time stamp.
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char ts[64];
  std::snprintf(ts, sizeof ts, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros));
  const char* name = "INFO";
  const char* code = "\x1b[32m";
  switch (level) {
    case Level::Error: name = "ERROR"; code = "\x1b[31m"; break;
    // The names are padded to five characters so that the columns line up.
    case Level::Warn: name = " WARN"; code = "\x1b[33m"; break;
    case Level::Info: name = " INFO"; code = "\x1b[32m"; break;
    case Level::Debug: name = "DEBUG"; code = "\x1b[34m"; break;
    case Level::Trace: name = "TRACE"; code = "\x1b[35m"; break;
  }
  if (color) {
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}", ts, code, name, target, message);
  }
  return fmt::format("{} {} {}: {}", ts, name, target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  // The filter is checked again under the lock because the configuration can be replaced after
  // emit's own check. Holding the lock through the output keeps lines from different threads from
  // interleaving.
  if (!s.installed || !s.config.filter.enabled(target, level)) return;
  std::string line = format_line(level, target, message, s.config.color);
  // A sink gets the line without a newline; standard output gets one and is flushed at once.
  if (s.config.sink) {
    s.config.sink(line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace palvin::log
