// Sign-in and transport switches of the dev host.
#include "tools/devhost/service_switches.hpp"

#include <string_view>

#include "url/url.hpp"

namespace palvin::devhost {
namespace {

// An http or https origin: scheme, host and optional port, nothing else.
bool is_origin(std::string_view text) {
  const auto u = url::parse(text);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return false;
  return u->origin().serialize() == text || u->origin().serialize() + "/" == std::string(text);
}

}  // namespace

const char* service_switch_usage() {
  return "  [--auth-config PATH] [--idp-hosted-url ORIGIN] [--idp-issuer-url ORIGIN]\n"
         "  [--ca-file PATH] [--browser-command CMD] [--credential-store DIR]\n";
}

SwitchResult take_service_switch(int argc, char** argv, int& i, ServiceConfig& services, std::string& error) {
  const std::string_view name = argv[i];
  const bool known = name == "--auth-config" || name == "--idp-hosted-url" || name == "--idp-issuer-url" ||
                     name == "--ca-file" || name == "--browser-command" || name == "--credential-store";
  if (!known) return SwitchResult::NotMine;
  if (i + 1 >= argc) {
    error = std::string(name) + " needs a value";
    return SwitchResult::Invalid;
  }
  const std::string value = argv[++i];
  if (name == "--auth-config") {
    services.auth_config_file = value;
  } else if (name == "--idp-hosted-url" || name == "--idp-issuer-url") {
    if (!is_origin(value)) {
      error = std::string(name) + " needs an http or https origin: " + value;
      return SwitchResult::Invalid;
    }
    (name == "--idp-hosted-url" ? services.idp_hosted_url : services.idp_issuer_url) = value;
  } else if (name == "--ca-file") {
    services.extra_ca_file = value;
  } else if (name == "--browser-command") {
    services.browser_command = value;
  } else {
    services.credential_store_dir = value;
  }
  return SwitchResult::Taken;
}

}  // namespace palvin::devhost
