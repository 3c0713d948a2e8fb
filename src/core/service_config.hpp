// ServiceConfig: everything tests replace — endpoints, transport overrides, clock, sleep,
// machine figures. Production uses the defaults below; the web page can change none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"
#include "core/proxy_environment.hpp"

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
  // The proxy variables that every request (audits, backlink checks and discovery, domain
  // lookups, sign-in) follows as libcurl would (see net/proxy.hpp). The application and the
  // dev host take them from their environment at start; empty: no proxy.
  ProxyEnvironment proxy_environment;

  // Domain lookup: the DNS-over-HTTPS JSON resolver's endpoint (queried with ?name=&type=),
  // the RDAP bootstrap registry for DNS, the whole-request limit of the lookup's own requests,
  // the limit of the bootstrap fetch, and the time of a whole lookup (no request starts after
  // it, and none runs past it).
  std::string doh_url = "https://cloudflare-dns.com/dns-query";
  std::string rdap_bootstrap_url = "https://data.iana.org/rdap/dns.json";
  std::chrono::milliseconds lookup_request_timeout{12'000};
  std::chrono::milliseconds rdap_bootstrap_timeout{15'000};
  std::chrono::milliseconds lookup_budget{30'000};

  // Machine figures for the resource governor; nullopt reads the operating system.
  std::function<unsigned()> hardware_threads;
  std::function<std::uint64_t()> available_memory;

  // Parallel page fetches of a crawl; nullopt lets the governor decide.
  std::optional<std::uint32_t> crawl_concurrency;

  // The application's resource folder (auth.json is resources/auth.json in it); empty: the
  // executable's folder.
  std::filesystem::path resource_dir;

  // Sign-in overrides (dev host and tests; the application sets none of them).
  // The sign-in configuration file, in place of the resource lookup.
  std::optional<std::filesystem::path> auth_config_file;
  // Origin replacing the provider's hosted sign-in origin (authorize and token endpoints).
  std::optional<std::string> idp_hosted_url;
  // Origin replacing the user-pool service origin (issuer and key set).
  std::optional<std::string> idp_issuer_url;
  // A command run with the authorize URL as its last argument, in place of the default browser.
  std::optional<std::string> browser_command;
  // A file-backed credential store in this folder, in place of the desktop keyring.
  std::optional<std::filesystem::path> credential_store_dir;
  // Without a folder: false keeps the session in memory for the life of the process instead
  // of the desktop keyring (the dev host, which runs headless).
  bool desktop_keyring = true;
  // Wall clock in Unix seconds (token expiry, session expiry); default: the system clock.
  std::function<std::int64_t()> unix_time;

  // Backlink discovery: whether its connections may reach an address (checked for every
  // resolved host and at every connect, redirects and robots.txt included). Empty: public
  // addresses only, the application's rule. The same rule tells which addresses count as
  // public for the fence of the backlink check's and the domain lookup's requests and of
  // the fetches of an audit run.
  std::function<bool(const IpAddress&)> discovery_address_allowed;
  // Host-name resolution of the application's own lookups (host, port): the discovery
  // destination test, an audit run's start address, and every name a request connects to
  // (its destination or connect-to host, each redirect's target, its proxy and a proxied
  // destination); an empty list means the name did not resolve. Each lookup runs on a thread
  // of its own within the request's time limit. Empty: the operating system's resolver.
  HostResolver resolve_host;

  // Called with a page's URL on the thread that is about to check and parse the page's markup
  // for an audit, right before it does (a site crawl's page task or a single-page audit). Tests
  // and the dev host's --hold-page-parse hold a parse here; the application sets none.
  std::function<void(std::string_view url)> before_page_parse;
  // The CPU time that the parse of a page of `bytes` bytes and `start_tags` start tags may
  // use before it is given up (audits, backlink checks, discovery). Empty: the application's
  // limit, a few times what the same page with nothing nested takes on this machine.
  std::function<std::chrono::nanoseconds(std::size_t bytes, std::uint64_t start_tags)> parse_cpu_limit;

  // Worker threads for command bodies.
  std::size_t command_workers = 16;

  void sleep_for(std::chrono::milliseconds d) const;
};

}  // namespace palvin
