// Process logger: human-readable lines on stdout, filtered by `target=level` directives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace palvin::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Name of the environment variable holding the level filter.
inline constexpr const char* kFilterVariable = "PALVIN_AUDIT_LOG";
inline constexpr const char* kDefaultDirective = "palvin_audit=info";

struct Directive {
  std::string target;          // empty: every target
  std::optional<Level> level;  // nullopt: off
};

class Filter {
 public:
  // Parses a comma-separated directive list; nullopt when any piece is invalid.
  static std::optional<Filter> parse(std::string_view directives);
  static Filter default_filter();
  // The filter the environment asks for: unset -> default; empty -> nothing;
  // any invalid piece -> default.
  static Filter from_env_value(const char* value);

  bool enabled(std::string_view target, Level level) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Colour is on only when standard output is a terminal and NO_COLOR is unset or empty.
bool color_enabled(bool stdout_is_terminal, const char* no_color);

using Sink = std::function<void(std::string_view line)>;

struct Config {
  Filter filter = Filter::default_filter();
  bool color = true;
  Sink sink;  // default: standard output
};

// What the logger's configuration is read from: the two environment variables (nullptr when
// unset) and whether standard output is a terminal.
struct Surroundings {
  const char* filter = nullptr;    // PALVIN_AUDIT_LOG
  const char* no_color = nullptr;  // NO_COLOR
  bool stdout_is_terminal = false;
};

// The process's own surroundings: its environment and isatty() of standard output.
Surroundings process_surroundings();
// The configuration `s` asks for (output to standard output).
Config config_from(const Surroundings& s);

// Installs the process-wide logger once; false when one is already installed.
bool install(Config config);
// Installs config_from(process_surroundings()); false when already installed.
bool install_from_env();
// Replaces the installed configuration (tests).
void replace_for_tests(Config config);

bool enabled(std::string_view target, Level level);
void write(Level level, std::string_view target, std::string_view message);
// Formats one line: time stamp, level, target, message.
std::string format_line(Level level, std::string_view target, std::string_view message, bool color);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(target, level)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace palvin::log

#define PALVIN_LOG_ERROR(target, ...) ::palvin::log::emit(::palvin::log::Level::Error, target, __VA_ARGS__)
#define PALVIN_LOG_WARN(target, ...) ::palvin::log::emit(::palvin::log::Level::Warn, target, __VA_ARGS__)
#define PALVIN_LOG_INFO(target, ...) ::palvin::log::emit(::palvin::log::Level::Info, target, __VA_ARGS__)
#define PALVIN_LOG_DEBUG(target, ...) ::palvin::log::emit(::palvin::log::Level::Debug, target, __VA_ARGS__)
