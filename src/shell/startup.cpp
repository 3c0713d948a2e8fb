// The start-up sequence and its failure outcomes.
#include "shell/startup.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/core.hpp"
#include "core/logging.hpp"
#include "core/proxy_environment.hpp"
#include "shell/app_window.hpp"
#include "shell/display_handoff.hpp"
#include "assets/assets.hpp"
#include "startup/context_thread.hpp"
#include "startup/display_env.hpp"
#include "startup/glib_log.hpp"
#ifdef PALVIN_WINDOW_SELF_TEST
#include "shell/smoke_hook.hpp"
#endif

namespace palvin::shell {
namespace {

constexpr const char* kTarget = "palvin_audit_lib::shell";

// Ends the process at once with exit status 1: the message on standard error, no clean-up.
// A start-up failure is the situation the process met (no display, a data folder it cannot
// use), not a fault of the program: it leaves no core dump or crash report behind.
[[noreturn]] void stop_process(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// What the shell is built with before its event loop starts.
struct Shell {
  // Runs once on the main thread after the window exists and before any command.
  std::function<Result<std::unique_ptr<Core>>()> setup_hook;
  startup::AppContext context;
  std::unique_ptr<AppWindow> main_window;
  std::unique_ptr<Core> core;  // registered by the setup hook; lives until the process ends
  GtkApplication* application = nullptr;
};

// The setup hook: opens the database in the per-user data folder and the sign-in state.
Result<std::unique_ptr<Core>> init_database() {
  CoreOptions opts;
  opts.data_dir = default_data_dir();
  opts.services.proxy_environment = read_proxy_environment();
  return Core::open(std::move(opts));
}

std::filesystem::path cache_dir() {
  const char* base = g_get_user_cache_dir();
  return std::filesystem::path(base ? base : ".") / kApplicationIdentifier;
}

void quit_application(GtkWidget*, gpointer application) { g_application_quit(G_APPLICATION(application)); }

// The application is activated. The first activation (the event loop is ready) creates the
// configured window, then runs the setup hook; only then do the page's calls reach the core.
// A later activation comes from a second launch, which hands over to this instance and
// exits: the window is brought to the front.
void on_activate(GtkApplication* application, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->main_window) {
    gtk_window_present(shell->main_window->window());
    return;
  }
  const startup::WindowConfig& config = shell->context.windows.front();
  shell->main_window = std::make_unique<AppWindow>(shell->context, config, default_data_dir() / "webview", cache_dir());
  gtk_window_set_application(shell->main_window->window(), application);
  g_signal_connect(shell->main_window->window(), "destroy", G_CALLBACK(quit_application), application);
#ifdef PALVIN_WINDOW_SELF_TEST
  install_smoke_hook_from_env(*shell->main_window);
#endif

  auto core = shell->setup_hook();
  if (!core.ok()) {
    stop_process("Failed to setup app: error encountered during setup hook: " + core.error().display());
  }
  shell->core = std::move(core).value();
  PALVIN_LOG_INFO(kTarget, "database ready in {}", shell->core->data_dir().string());
  shell->main_window->bridge().attach(shell->core.get());
}

}  // namespace

void run(int argc, char** argv) {
  // Logging: colour, level filter and the process-wide logger.
  if (!log::install_from_env()) stop_process("Unable to install global subscriber");
  startup::route_glib_logging();

  // The shell: setup hook and command handler (the page is granted no shell plugins).
  auto shell = std::make_unique<Shell>();
  shell->setup_hook = init_database;

  // The embedded interface and the application context, built on a helper thread.
  const auto table = assets::embedded();
  startup::ContextBuild built =
      startup::build_context_on_thread([table] { return startup::build_application_context(table); });
  if (built.spawn_error) stop_process("unable to create thread with 8MiB stack: " + *built.spawn_error);
  if (!built.context) {
    std::fprintf(stderr, "building the application context panicked during creation: %s\n",
                 built.panic.value_or("unknown failure").c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  shell->context = std::move(*built.context);

  // Run: the event loop keeps the main thread until the window closes.
  g_set_prgname(shell->context.identifier.c_str());
  g_set_application_name(shell->context.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* named = gdk_get_display_arg_name();
    stop_process(fmt::format("error while running palvinagent: GtkInitError {{ display: \"{}\" }}",
                             startup::requested_display(named ? named : "", startup::current_display_env())));
  }
  hand_display_to_web_view();
  // One instance per user session: the application identifier is the unique name, so a second
  // launch activates this instance (which presents its window) and leaves at once. Without a
  // session bus the application runs as a plain, non-unique one.
  shell->application = gtk_application_new(shell->context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), shell.get());
  const int status = g_application_run(G_APPLICATION(shell->application), 0, nullptr);
  if (!shell->main_window) {
    // Another instance was activated instead; this launch ends here.
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // The window is closed: the work in flight is stopped and its runs are marked interrupted;
  // the process ends within Core::shutdown's bound, without waiting for a parse under way and
  // without destroying anything (the next start marks any work left unfinished as failed).
  PALVIN_LOG_INFO(kTarget, "window closed, exiting");
  if (shell->core) (void)shell->core->shutdown();
  end_process_leaving_jobs(0);
}

}  // namespace palvin::shell
