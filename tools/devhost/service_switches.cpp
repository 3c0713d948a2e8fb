// Reading the dev host's ServiceConfig switches.
#include "tools/devhost/service_switches.hpp"

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/proxy_environment.hpp"
#include "url/url.hpp"

namespace palvin::devhost {
namespace {

// An http or https origin: scheme, host and optional port, nothing else.
bool is_origin(std::string_view text) {
  const auto u = url::parse(text);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return false;
  return u->origin().serialize() == text || u->origin().serialize() + "/" == std::string(text);
}

bool is_service_switch(std::string_view name) {
  for (std::string_view known : {"--doh-url", "--rdap-bootstrap-url", "--connect-to", "--ca-file", "--auth-config",
                                 "--idp-hosted-url", "--idp-issuer-url", "--browser-command", "--credential-store"}) {
    if (name == known) return true;
  }
  return false;
}

// Holds the calling thread until the process ends, after announcing the page on standard
// output; the promise is never kept.
std::function<void(std::string_view)> hold_every_parse() {
  // The closure owns the promise and never sets it, so the shared future never becomes ready; if
  // the promise were destroyed, the future would become ready with broken_promise and release the
  // wait.
  auto never = std::make_shared<std::promise<void>>();
  return [never, held = never->get_future().share()](std::string_view url) {
    const std::string line = "PARSE_HELD " + std::string(url) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // The flush happens before the wait because the blocked thread can never flush the line later.
    std::fflush(stdout);
    held.wait();
  };
}

}  // namespace

const char* service_switch_usage() {
  return "  [--doh-url URL] [--rdap-bootstrap-url URL] [--connect-to HOST:PORT:CONNECT-HOST:CONNECT-PORT]...\n"
         "  [--auth-config PATH] [--idp-hosted-url ORIGIN] [--idp-issuer-url ORIGIN]\n"
         "  [--ca-file PATH] [--browser-command CMD] [--credential-store DIR] [--hold-page-parse]\n";
}

ServiceConfig devhost_services() {
  ServiceConfig services;
  services.desktop_keyring = false;
  services.proxy_environment = read_proxy_environment();
  return services;
}

SwitchResult take_service_switch(int argc, char** argv, int& i, ServiceConfig& services, std::string& error) {
  const std::string_view name = argv[i];
  // This is checked before is_service_switch because the switch takes no value and is not in that
  // list; giving it twice just replaces the hook.
  if (name == "--hold-page-parse") {
    services.before_page_parse = hold_every_parse();
    return SwitchResult::Taken;
  }
  if (!is_service_switch(name)) return SwitchResult::NotMine;
  // An empty next argument counts as missing, and i is left pointing at the switch itself.
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    error = std::string(name) + " needs a value";
    return SwitchResult::Invalid;
  }
  // Pre-incrementing leaves i on the consumed value, so a caller that steps past argv[i] resumes
  // at the next switch.
  std::string value = argv[++i];
  if (name == "--doh-url") {
    services.doh_url = std::move(value);
  } else if (name == "--rdap-bootstrap-url") {
    services.rdap_bootstrap_url = std::move(value);
  } else if (name == "--connect-to") {
    // Repeated --connect-to switches accumulate, while every other switch here overwrites its
    // earlier value.
    services.connect_to.push_back(std::move(value));
  } else if (name == "--ca-file") {
    services.extra_ca_file = std::move(value);
  } else if (name == "--auth-config") {
    services.auth_config_file = std::move(value);
  } else if (name == "--idp-hosted-url" || name == "--idp-issuer-url") {
    if (!is_origin(value)) {
      error = std::string(name) + " needs an http or https origin: " + value;
      return SwitchResult::Invalid;
    }
    (name == "--idp-hosted-url" ? services.idp_hosted_url : services.idp_issuer_url) = std::move(value);
  } else if (name == "--browser-command") {
    services.browser_command = std::move(value);
  } else {
    services.credential_store_dir = std::move(value);
  }
  return SwitchResult::Taken;
}

}  // namespace palvin::devhost
