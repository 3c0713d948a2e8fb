// Window self test driven by environment variables (see smoke_hook.hpp).
#include "shell/smoke_hook.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>

#include "ipc/bridge.hpp"
#include "shell/app_window.hpp"
#include "shell/gobject_ptr.hpp"

namespace palvin::shell {
namespace {

constexpr const char* kForeignUri = "http://127.0.0.1:9/smoke-foreign.html";

struct SmokeRun {
  AppWindow* window;
  std::string app_script;
  std::string foreign_script;
  std::string out_path;
  std::string app_result = "null";
  enum class Stage { WaitApp, RunningApp, WaitSignal, WaitForeign, RunningForeign, Done } stage = Stage::WaitApp;
};

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_result(const SmokeRun& run, const std::string& foreign) {
  std::string text = "{\"app\":" + run.app_result;
  if (!foreign.empty()) text += ",\"foreign\":" + foreign;
  text += "}\n";
  const std::string tmp = run.out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(tmp, run.out_path);
}

// The script's value as JSON text, or {"error": message}.
std::string script_result(GObject* view, GAsyncResult* result) {
  GError* raw_error = nullptr;
  const auto value = ObjectRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (!value) {
    const auto ctx = ObjectRef<JSCContext>::adopt(jsc_context_new());
    const auto msg = ObjectRef<JSCValue>::adopt(jsc_value_new_string(ctx.get(), error ? error->message : "unknown error"));
    const GCharPtr quoted(jsc_value_to_json(msg.get(), 0));
    return std::string("{\"error\":") + (quoted ? quoted.get() : "null") + "}";
  }
  const GCharPtr json(jsc_value_to_json(value.get(), 0));
  return json ? json.get() : "null";
}

void run_script(SmokeRun* run, const std::string& body, GAsyncReadyCallback done) {
  webkit_web_view_call_async_javascript_function(run->window->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, done, run);
}

void on_foreign_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  write_result(*run, script_result(view, result));
  run->stage = SmokeRun::Stage::Done;
  gtk_widget_destroy(GTK_WIDGET(run->window->window()));
}

void on_app_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  run->app_result = script_result(view, result);
  write_result(*run, "");
  run->stage = SmokeRun::Stage::WaitSignal;
}

gboolean on_continue(gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  if (run->stage != SmokeRun::Stage::WaitSignal) return G_SOURCE_CONTINUE;
  if (run->foreign_script.empty()) {
    run->stage = SmokeRun::Stage::Done;
    gtk_widget_destroy(GTK_WIDGET(run->window->window()));
    return G_SOURCE_REMOVE;
  }
  run->stage = SmokeRun::Stage::WaitForeign;
  run->window->allow_next_foreign_load(kForeignUri);
  webkit_web_view_load_html(run->window->view(), "<!doctype html><title>foreign</title><p>foreign page</p>",
                            kForeignUri);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string u = uri ? uri : "";
  if (run->stage == SmokeRun::Stage::WaitApp && ipc::is_app_page(u)) {
    run->stage = SmokeRun::Stage::RunningApp;
    run_script(run, run->app_script, on_app_done);
  } else if (run->stage == SmokeRun::Stage::WaitForeign && u == kForeignUri) {
    run->stage = SmokeRun::Stage::RunningForeign;
    run_script(run, run->foreign_script, on_foreign_done);
  }
}

}  // namespace

void install_smoke_hook_from_env(AppWindow& window) {
  const char* script = g_getenv("PALVIN_SMOKE_SCRIPT");
  const char* out = g_getenv("PALVIN_SMOKE_OUT");
  if (script == nullptr || out == nullptr || *script == '\0' || *out == '\0') return;
  auto* run = new SmokeRun{&window, read_text(script), {}, out};  // lives until the process ends
  if (const char* foreign = g_getenv("PALVIN_SMOKE_FOREIGN_SCRIPT"); foreign && *foreign) {
    run->foreign_script = read_text(foreign);
  }
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load_changed), run);
  g_unix_signal_add(SIGUSR1, on_continue, run);
}

}  // namespace palvin::shell
