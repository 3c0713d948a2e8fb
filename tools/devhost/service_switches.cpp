// Reading the dev host's ServiceConfig switches.
#include "tools/devhost/service_switches.hpp"

#include <cstdio>
#include <string>

namespace palvin::devhost {

SwitchOutcome read_service_switch(int argc, char** argv, int& i, ServiceConfig& services) {
  const std::string name = argv[i];
  if (name != "--doh-url" && name != "--rdap-bootstrap-url" && name != "--connect-to" &&
      name != "--ca-file") {
    return SwitchOutcome::NotASwitch;
  }
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    std::fprintf(stderr, "%s needs a value\n", name.c_str());
    return SwitchOutcome::Invalid;
  }
  std::string value = argv[++i];
  if (name == "--doh-url") {
    services.doh_url = std::move(value);
  } else if (name == "--rdap-bootstrap-url") {
    services.rdap_bootstrap_url = std::move(value);
  } else if (name == "--connect-to") {
    services.connect_to.push_back(std::move(value));
  } else {
    services.extra_ca_file = std::move(value);
  }
  return SwitchOutcome::Taken;
}

}  // namespace palvin::devhost
