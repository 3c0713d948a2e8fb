// devhost invoke: runs one command on the real core and prints its outcome; SIGINT or SIGTERM
// stops it as a quit does.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "app/core.hpp"
#include "core/json_read.hpp"
#include "links/destination.hpp"
#include "tools/devhost/devhost.hpp"
#include "tools/devhost/service_switches.hpp"

namespace palvin::devhost {
namespace {

CommandReply call(Core& core, const std::string& cmd, const std::string& args) {
  std::promise<CommandReply> p;
  auto f = p.get_future();
  core.dispatch(cmd, args, [&p](CommandReply r) { p.set_value(std::move(r)); });
  return f.get();
}

bool terminal_status(const json::Json& run) {
  auto it = run.find("status");
  if (it == run.end()) return true;
  const json::Json& s = *it;
  if (s.is_string()) {
    const auto& v = s.get_ref<const std::string&>();
    return v == "Done" || v == "Cancelled";
  }
  if (s.is_object()) return s.contains("Failed");
  return true;
}

// Follows a started audit until its run is terminal; returns the final get_run reply.
CommandReply follow_run(Core& core, const std::string& run_id) {
  for (;;) {
    CommandReply r = call(core, "get_run", "{\"runId\":" + run_id + "}");
    if (!r.ok) return r;
    auto parsed = json::parse_document(r.json);
    if (!parsed.ok() || terminal_status(*parsed)) {
      core.wait_idle();
      return call(core, "get_run", "{\"runId\":" + run_id + "}");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool discovery_ended(const json::Json& discovery) {
  auto it = discovery.find("status");
  if (it == discovery.end() || !it->is_string()) return true;
  const auto& v = it->get_ref<const std::string&>();
  return v == "Done" || v == "Cancelled" || v == "Failed";
}

// Follows a started discovery until the site's newest job (the one started) has ended;
// returns the final get_backlink_discovery reply.
CommandReply follow_discovery(Core& core, const std::string& start_args) {
  auto args = json::parse_document(start_args);
  if (!args.ok() || !args->is_object() || !args->contains("targetId")) {
    return CommandReply{false, "\"--wait needs the targetId of start_backlink_discovery\""};
  }
  const std::string query = "{\"targetId\":" + (*args)["targetId"].dump() + "}";
  for (;;) {
    CommandReply r = call(core, "get_backlink_discovery", query);
    if (!r.ok) return r;
    auto parsed = json::parse_document(r.json);
    if (!parsed.ok() || !parsed->is_object() || discovery_ended(*parsed)) {
      core.wait_idle();
      return call(core, "get_backlink_discovery", query);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int invoke_main(int argc, char** argv) {
  std::string cmd, args = "{}", data;
  bool wait = false;
  bool allow_loopback = false;
  int positional = 0;
  ServiceConfig services = devhost_services();
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    std::string switch_error;
    const SwitchResult sw = take_service_switch(argc, argv, i, services, switch_error);
    if (sw == SwitchResult::Invalid) {
      std::fprintf(stderr, "%s\n", switch_error.c_str());
      return 2;
    }
    if (sw == SwitchResult::Taken) continue;
    if (a == "--data") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "--data needs a folder: --data DIR\n");
        return 2;
      }
      data = argv[++i];
    } else if (a == "--wait") {
      wait = true;
    } else if (a == "--allow-loopback-destinations") {
      allow_loopback = true;
    } else if (positional == 0) {
      cmd = a;
      ++positional;
    } else if (positional == 1) {
      args = a;
      ++positional;
    } else {
      std::fprintf(stderr, "unexpected argument: %s\n", a.c_str());
      return 2;
    }
  }
  if (cmd.empty() || data.empty()) {
    std::fprintf(stderr, "usage: devhost invoke CMD 'JSON' --data DIR [--wait] [--allow-loopback-destinations]\n%s",
                 service_switch_usage());
    return 2;
  }
  // The arguments are read before the data folder is opened: malformed JSON is a usage error
  // of the command line, whatever the command, never a rejection by the command.
  std::string json_error;
  if (!json::parse_document(args, &json_error).ok()) {
    std::fprintf(stderr, "the arguments of %s are not valid JSON: %s\n", cmd.c_str(), json_error.c_str());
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
  auto core = Core::open(std::move(opts));
  if (!core.ok()) {
    std::fprintf(stderr, "%s\n", open_failure_text(core.error()).c_str());
    return 1;
  }
  // A stop signal quits as the window does: the work in flight is stopped, its runs marked
  // interrupted, and the process ends within Core::shutdown's bound.
  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (finished) return;
    std::fprintf(stderr, "stopped by a signal\n");
    (void)(*core)->shutdown();
    end_process_leaving_jobs(128 + sig);
  });
  CommandReply r = call(**core, cmd, args);
  if (r.ok && wait && cmd == "start_audit") r = follow_run(**core, r.json);
  if (r.ok && wait && cmd == "start_backlink_discovery") r = follow_discovery(**core, args);
  (*core)->wait_idle();
  finished = true;
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (r.ok) {
    std::printf("%s\n", r.json.c_str());
    return 0;
  }
  // A plain-text rejection prints as the text itself; an error object as JSON.
  auto parsed = json::parse_document(r.json);
  if (parsed.ok() && parsed->is_string()) {
    std::fprintf(stderr, "%s\n", parsed->get<std::string>().c_str());
  } else {
    std::fprintf(stderr, "%s\n", r.json.c_str());
  }
  return 1;
}

}  // namespace palvin::devhost
