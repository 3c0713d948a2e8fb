// devhost serve: the interface over HTTP on 127.0.0.1 with the real core behind it.
//   GET  /__ipc/bridge.js  the script defining window.__PALVIN_IPC__ on top of the routes below
//   POST /__ipc/<cmd>      body: the JSON arguments (at most 16 MiB, else 413, chunked bodies
//                          included); answer: the same envelope as the window's bridge
//   GET  anything else     the embedded asset table with its fallback to /index.html; every
//                          file as embedded, except that an HTML document loads the bridge
//                          script before its own scripts (the window defines the bridge itself)
// One thread serves every connection and never waits for a command: the command answers the
// request when its body ends, so slow commands and slow clients hold no server thread. A
// request whose head is not complete within 10 s is dropped, and so is one whose body is not
// complete within 10 s of its head.
// The first line on standard output is PORT=<n>. SIGINT or SIGTERM stops the server and the
// core's work within Core::shutdown's bound, even while a page is being parsed.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/core.hpp"
#include "ipc/bridge.hpp"
#include "assets/assets.hpp"
#include "links/destination.hpp"
#include "tools/devhost/devhost.hpp"
#include "tools/devhost/http_server.hpp"
#include "tools/devhost/service_switches.hpp"

namespace palvin::devhost {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

void answer_command(Core& core, const std::string& cmd, const std::string& body, HttpRespond respond) {
  core.dispatch(cmd, body.empty() ? std::string_view("{}") : std::string_view(body),
                [respond = std::move(respond)](CommandReply r) {
                  HttpReply reply;
                  reply.headers.emplace_back("Cache-Control", "no-store");
                  reply.content_type = "application/json; charset=utf-8";
                  reply.body = ipc::envelope(r.ok, r.json);
                  respond(std::move(reply));
                });
}

HttpReply serve_asset(const std::string& path) {
  auto served = assets::serve(path);
  HttpReply reply;
  if (!served.asset) {
    reply.status = 404;
    reply.body = std::move(served.error);
    return reply;
  }
  reply.content_type = std::string(served.asset->content_type);
  reply.body = reply.content_type == "text/html" ? ipc::with_http_bridge(served.asset->body)
                                                 : std::move(served.asset->body);
  return reply;
}

// Routes one complete request; commands answer later, from the thread their body ends on.
void route(Core& core, int port, HttpRequest&& req, HttpRespond respond) {
  const bool read = req.method == "GET" || req.method == "HEAD";
  if (read && req.path == ipc::kHttpBridgePath) {
    HttpReply reply;
    reply.content_type = "text/javascript";
    reply.body = std::string(ipc::http_bridge_script());
    respond(std::move(reply));
    return;
  }
  if (req.method == "POST" && req.path.starts_with(kIpcPrefix)) {
    const std::string cmd = req.path.substr(kIpcPrefix.size());
    if (cmd.empty() || cmd.find('/') != std::string::npos) {
      respond(plain_reply(404, "Not found."));
      return;
    }
    if (!ipc::http_request_allowed(req.header("Host"), req.has_header("Origin"), req.header("Origin"), port)) {
      respond(plain_reply(403, "This origin may not call the application."));
      return;
    }
    answer_command(core, cmd, req.body, std::move(respond));
    return;
  }
  if (read) {
    respond(serve_asset(req.path));
    return;
  }
  respond(plain_reply(405, "Method not allowed."));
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
  // Fixture sites on loopback (127.0.0.0/8 and ::1) become valid discovery destinations and count as public
  // for the fence of backlink checks, domain lookups and audits.
  if (allow_loopback) opts.services.discovery_address_allowed = &links::is_public_or_loopback_address;
  auto opened = Core::open(std::move(opts));
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", open_failure_text(opened.error()).c_str());
    return 1;
  }
  std::unique_ptr<Core> core = std::move(opened).value();

  HttpServer server([&core, &port](HttpRequest&& req, HttpRespond respond) {
    route(*core, port, std::move(req), std::move(respond));
  });
  port = server.listen_on("127.0.0.1", port);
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
  server.run();
  if (!stopping) {
    // The listener ended without a stop signal: wake the waiting thread ourselves.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  // The audits in flight are stopped and marked interrupted; a job still inside a page's
  // parse after the bound is left to the end of the process.
  if (!core->shutdown()) end_process_leaving_jobs(0);
  return 0;
}

}  // namespace palvin::devhost
