// GLib, GTK and WebKit records go through the application's level filter.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.hpp"
#include "startup/glib_log.hpp"

namespace {

std::vector<std::string> capture(const char* filter, void (*emit)()) {
  std::vector<std::string> lines;
  palvin::log::Config c;
  c.color = false;
  c.filter = palvin::log::Filter::from_env_value(filter);
  c.sink = [&](std::string_view l) { lines.emplace_back(l); };
  palvin::log::replace_for_tests(c);
  palvin::startup::route_glib_logging();
  emit();
  palvin::log::replace_for_tests(palvin::log::Config{});
  return lines;
}

void emit_records() {
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "widget %s lost", "x");
  g_log_structured("WebKit", G_LOG_LEVEL_DEBUG, "MESSAGE", "page loaded");
  g_log_structured("WebKit", G_LOG_LEVEL_CRITICAL, "MESSAGE", "assertion failed");
}

}  // namespace

TEST(GlibLog, TheDefaultFilterKeepsLibraryRecordsOut) {
  EXPECT_TRUE(capture(nullptr, emit_records).empty());
}

TEST(GlibLog, DirectivesSelectLibraryDomainsAndLevels) {
  auto lines = capture("Gtk=warn,WebKit=error", emit_records);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN Gtk: widget x lost"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ERROR WebKit: assertion failed"), std::string::npos) << lines[1];
}
