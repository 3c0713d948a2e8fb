/*
 * Tests the log filter built from an environment value, the colour decision, and the installed
 * logger's sink output. Filters match targets by string prefix, and the longest matching prefix
 * sets the level. Tests that install a logger with replace_for_tests capture lines through a sink
 * lambda, and must leave a sink behind that does not refer to a finished scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.hpp"

using palvin::log::Filter;
using palvin::log::Level;

// A null value gives the default: palvin_audit_lib targets at Info and above, nothing for any
// other target.
TEST(LogFilter, DefaultEnablesOwnTargetsAtInfo) {
  Filter f = Filter::from_env_value(nullptr);
  EXPECT_TRUE(f.enabled("palvin_audit_lib::crawler::site", Level::Info));
  EXPECT_TRUE(f.enabled("palvin_audit_lib::db", Level::Error));
  EXPECT_FALSE(f.enabled("palvin_audit_lib::db", Level::Debug));
  EXPECT_FALSE(f.enabled("hyper::client", Level::Error));
}

TEST(LogFilter, EnvironmentValues) {
  // One invalid piece: the whole variable is ignored.
  Filter mixed = Filter::from_env_value("palvin_audit=debug,=bogus=");
  // Because the whole value is refused, Debug stays off and the default Info threshold applies.
  EXPECT_FALSE(mixed.enabled("palvin_audit_lib::x", Level::Debug));
  EXPECT_TRUE(mixed.enabled("palvin_audit_lib::x", Level::Info));
  // Empty: nothing at all.
  Filter empty = Filter::from_env_value("");
  EXPECT_FALSE(empty.enabled("palvin_audit_lib::x", Level::Error));
  // Valid list, empty pieces dropped, longest prefix decides.
  Filter list = Filter::from_env_value("warn,,palvin_audit_lib::crawler=trace");
  EXPECT_TRUE(list.enabled("palvin_audit_lib::crawler::site", Level::Trace));
  EXPECT_FALSE(list.enabled("palvin_audit_lib::db", Level::Info));
  EXPECT_TRUE(list.enabled("other", Level::Warn));
  Filter off = Filter::from_env_value("palvin_audit=off");
  // The prefix is a plain string prefix, not split at "::", so "palvin_audit" also covers
  // "palvin_audit_lib".
  EXPECT_FALSE(off.enabled("palvin_audit_lib", Level::Error));
}

// Any non-empty NO_COLOR turns colour off, even "0"; an unset or empty one leaves it to the
// terminal flag.
TEST(LogColor, OnlyOnATerminalWithoutNoColor) {
  struct Case {
    bool terminal;
    const char* no_color;
    bool color;
  };
  const Case cases[] = {
      {true, nullptr, true},  {true, "", true},  {true, "1", false},  {true, "0", false},
      {false, nullptr, false}, {false, "", false}, {false, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("terminal=") + (c.terminal ? "yes" : "no") +
                 " NO_COLOR=" + (c.no_color ? "'" + std::string(c.no_color) + "'" : "unset"));
    EXPECT_EQ(palvin::log::color_enabled(c.terminal, c.no_color), c.color);
  }
}

// config_from reads the filter text as an environment value and takes colour from
// stdout_is_terminal.
TEST(LogColor, LinesFromTheSurroundingsCarryCodesOnlyOnATerminal) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    palvin::log::Surroundings s;
    s.filter = "palvin_audit=debug";
    s.stdout_is_terminal = terminal;
    palvin::log::Config c = palvin::log::config_from(s);
    std::vector<std::string> lines;
    // The sink is set after config_from, so lines are captured here instead of going to the
    // configured output.
    c.sink = [&](std::string_view l) { lines.emplace_back(l); };
    palvin::log::replace_for_tests(c);
    PALVIN_LOG_DEBUG("palvin_audit_lib::test", "shown");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, terminal) << lines[0];
    EXPECT_NE(lines[0].find("shown"), std::string::npos);
  }
  // An empty filter enables nothing, so later logging never reaches this config's sink.
  palvin::log::Config quiet;
  quiet.filter = Filter::from_env_value("");
  palvin::log::replace_for_tests(quiet);  // the sink above refers to a finished scope
}

TEST(Logger, InstallsOnceAndWritesFilteredLines) {
  std::vector<std::string> lines;
  palvin::log::Config c;
  c.color = false;
  c.sink = [&](std::string_view l) { lines.emplace_back(l); };
  palvin::log::replace_for_tests(c);
  // install refuses once a logger is in place; the lines below still reach c's sink.
  EXPECT_FALSE(palvin::log::install(palvin::log::Config{}));  // already installed
  // A default Config filter behaves like the null environment value: Info passes, while Debug and
  // the "other" target are dropped.
  PALVIN_LOG_INFO("palvin_audit_lib::test", "hello {}", 42);
  PALVIN_LOG_DEBUG("palvin_audit_lib::test", "hidden");
  PALVIN_LOG_ERROR("other", "hidden too");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO palvin_audit_lib::test: hello 42"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}
