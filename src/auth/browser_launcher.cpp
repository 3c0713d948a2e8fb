// Browser launchers on GIO.
#include "auth/browser_launcher.hpp"

#include <gio/gio.h>

#include <vector>

namespace palvin::auth {
namespace {

std::string take_message(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

class GioLauncher final : public BrowserLauncher {
 public:
  Status open(std::string_view url) override {
    const std::string text(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      return AppError::io(take_message(error, "no handler for the address"));
    }
    if (error != nullptr) g_error_free(error);
    return {};
  }
};

class CommandLauncher final : public BrowserLauncher {
 public:
  explicit CommandLauncher(std::string command) : command_(std::move(command)) {}

  Status open(std::string_view url) override {
    GError* error = nullptr;
    gchar** words = nullptr;
    gint count = 0;
    if (!g_shell_parse_argv(command_.c_str(), &count, &words, &error)) {
      return AppError::io(take_message(error, "cannot parse the browser command"));
    }
    std::vector<gchar*> argv(words, words + count);
    std::string last(url);
    argv.push_back(last.data());
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
    const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                           nullptr, &error);
    g_strfreev(words);
    if (!started) return AppError::io(take_message(error, "cannot start the browser command"));
    return {};
  }

 private:
  std::string command_;
};

}  // namespace

std::shared_ptr<BrowserLauncher> default_browser_launcher() { return std::make_shared<GioLauncher>(); }

std::shared_ptr<BrowserLauncher> command_browser_launcher(std::string command) {
  return std::make_shared<CommandLauncher>(std::move(command));
}

}  // namespace palvin::auth
