// The application window: a GTK window holding the web view that shows the embedded
// interface on the application's own scheme, with the IPC bridge and navigation policy.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/bridge_host.hpp"
#include "startup/app_context.hpp"

namespace palvin::shell {

class AppWindow {
 public:
  // Creates and shows the window and starts loading its page. `profile_dir` keeps the web
  // view's site data between starts; `cache_dir` its caches.
  AppWindow(const startup::AppContext& context, const startup::WindowConfig& config,
            const std::filesystem::path& profile_dir, const std::filesystem::path& cache_dir);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  BridgeHost& bridge() { return *bridge_; }

  // Lets the view load exactly `uri` once although it is not a page of the application
  // (the start-up self test loads a page of another origin this way).
  void allow_next_foreign_load(std::string uri) { foreign_once_ = std::move(uri); }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  bool navigation_allowed(const char* uri);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<BridgeHost> bridge_;
  std::string foreign_once_;
};

}  // namespace palvin::shell
