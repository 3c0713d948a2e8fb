// ServiceConfig: everything tests replace — endpoints, transport overrides, clock, sleep,
// machine figures. Production uses the defaults below; the web page can change none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ip_address.hpp"

namespace palvin {

struct ServiceConfig {
  using Clock = std::chrono::steady_clock;

  // Monotonic clock and sleep used by pacing and timeouts.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // default: std::this_thread::sleep_for

  // HTTP transport overrides (tests): an extra CA bundle and CURLOPT_CONNECT_TO entries
  // ("host:port:connect-host:connect-port").
  std::optional<std::string> extra_ca_file;
  std::vector<std::string> connect_to;
  // Whole-request time limit of page fetches (connect, send, response head and body).
  std::chrono::milliseconds http_request_timeout{30'000};

  // Domain lookup: the DNS-over-HTTPS JSON resolver's endpoint (queried with ?name=&type=),
  // the RDAP bootstrap registry for DNS, the whole-request limit of the lookup's own requests
  // and the limit of the one bootstrap fetch.
  std::string doh_url = "https://cloudflare-dns.com/dns-query";
  std::string rdap_bootstrap_url = "https://data.iana.org/rdap/dns.json";
  std::chrono::milliseconds lookup_request_timeout{12'000};
  std::chrono::milliseconds rdap_bootstrap_timeout{15'000};

  // Machine figures for the resource governor; nullopt reads the operating system.
  std::function<unsigned()> hardware_threads;
  std::function<std::uint64_t()> available_memory;

  // Parallel page fetches of a crawl; nullopt lets the governor decide.
  std::optional<std::uint32_t> crawl_concurrency;

  // Folder holding auth.json; empty: next to the executable's resources.
  std::filesystem::path resource_dir;

  // Backlink discovery: whether its connections may reach an address (checked for every
  // resolved host and at every connect, redirects and robots.txt included). Empty: public
  // addresses only, the application's rule.
  std::function<bool(const IpAddress&)> discovery_address_allowed;
  // Host-name resolution of the discovery destination test (host, port); an empty list
  // means the name did not resolve. Empty: the operating system's resolver.
  std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)> resolve_host;

  // Worker threads for command bodies.
  std::size_t command_workers = 16;

  void sleep_for(std::chrono::milliseconds d) const;
};

}  // namespace palvin
