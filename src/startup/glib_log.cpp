// GLib structured-log writer that hands records to palvin::log under the log domain.
#include "startup/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "core/logging.hpp"

namespace palvin::startup {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key(fields[i].key);
    if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // binary fields carry no text
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  const log::Level level = level_of(flags);
  if (log::enabled(domain, level)) log::write(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logging() {
  // GLib accepts one writer per process.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace palvin::startup
