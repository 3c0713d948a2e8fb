// devhost serve: the interface over HTTP on 127.0.0.1 with the real core behind it.
//   GET  /__ipc/bridge.js  the script defining window.__PALVIN_IPC__ on top of the routes below
//   POST /__ipc/<cmd>      body: the JSON arguments (at most 16 MiB, else 413); answer: the same
//                          envelope as the window's bridge
//   GET  anything else     the embedded asset table, unchanged, with its fallback to /index.html
// The first line on standard output is PORT=<n>. SIGINT or SIGTERM stops the server.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app/core.hpp"
#include "ipc/bridge.hpp"
#include "assets/assets.hpp"
#include "links/destination.hpp"
#include "tools/devhost/devhost.hpp"
#include "tools/devhost/service_switches.hpp"

namespace palvin::devhost {
namespace {

// The largest request body the server reads; a longer one is answered 413 unread.
constexpr std::size_t kMaxRequestBodyBytes = 16 * 1024 * 1024;

void answer_command(Core& core, const std::string& cmd, const std::string& body, httplib::Response& res) {
  std::promise<CommandReply> done;
  auto reply = done.get_future();
  core.dispatch(cmd, body.empty() ? std::string_view("{}") : std::string_view(body),
                [&done](CommandReply r) { done.set_value(std::move(r)); });
  CommandReply r = reply.get();
  res.set_header("Cache-Control", "no-store");
  // With a charset parameter the HTTP library leaves the reply uncompressed: compressing a
  // large reply at its highest Brotli level costs about a second, far more than it saves
  // on loopback (the window's own bridge does not compress either).
  res.set_content(ipc::envelope(r.ok, r.json), "application/json; charset=utf-8");
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  auto served = assets::serve(req.path);
  if (!served.asset) {
    res.status = 404;
    res.set_content(served.error, "text/plain");
    return;
  }
  res.set_content(std::move(served.asset->body), std::string(served.asset->content_type));
}

}  // namespace

int serve_main(int argc, char** argv) {
  std::string data;
  int port = -1;
  ServiceConfig services = devhost_services();
  bool allow_loopback = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    std::string switch_error;
    const SwitchResult sw = take_service_switch(argc, argv, i, services, switch_error);
    if (sw == SwitchResult::Invalid) {
      std::fprintf(stderr, "%s\n", switch_error.c_str());
      return 2;
    }
    if (sw == SwitchResult::Taken) continue;
    if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
    } else if (a == "--allow-loopback-destinations") {
      allow_loopback = true;
    } else {
      std::fprintf(stderr, "unexpected argument: %s\n", a.c_str());
      return 2;
    }
  }
  if (data.empty() || port < 0) {
    std::fprintf(stderr, "usage: devhost serve --port N --data DIR [--allow-loopback-destinations]\n%s",
                 service_switch_usage());
    return 2;
  }

  // Every thread started from here on inherits the blocked stop signals; one thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  CoreOptions opts;
  opts.data_dir = data;
  opts.services = std::move(services);
  // Fixture sites on 127.0.0.0/8 become valid discovery destinations.
  if (allow_loopback) opts.services.discovery_address_allowed = &links::is_public_or_loopback_address;
  auto opened = Core::open(std::move(opts));
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", open_failure_text(opened.error()).c_str());
    return 1;
  }
  std::unique_ptr<Core> core = std::move(opened).value();

  httplib::Server server;
  server.set_payload_max_length(kMaxRequestBodyBytes);
  server.Get("/__ipc/bridge.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(ipc::http_bridge_script()), "text/javascript");
  });
  server.Post(R"(/__ipc/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    const bool has_origin = req.has_header("Origin");
    if (!ipc::http_request_allowed(req.get_header_value("Host"), has_origin, req.get_header_value("Origin"),
                                   port)) {
      res.status = 403;
      res.set_content("This origin may not call the application.", "text/plain");
      return;
    }
    answer_command(*core, req.matches[1], req.body, res);
  });
  server.Get(".*", serve_asset);

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("PORT=%d\n", port);
  std::fflush(stdout);

  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stopping = true;
    server.stop();
  });
  server.listen_after_bind();
  if (!stopping) {
    // The listener ended without a stop signal: wake the waiting thread ourselves.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  core->wait_idle();
  return 0;
}

}  // namespace palvin::devhost
