// Dev-host switches that fill ServiceConfig (test endpoints and transport overrides); the
// application itself has none of them.
#pragma once

#include "core/service_config.hpp"

namespace palvin::devhost {

enum class SwitchOutcome { NotASwitch, Taken, Invalid };

// Reads the switch at argv[i] (and its value, advancing i) into `services`:
//   --doh-url URL              the DNS-over-HTTPS JSON resolver endpoint of domain lookups
//   --rdap-bootstrap-url URL   the RDAP bootstrap registry of domain lookups
//   --connect-to H:P:CH:CP     send requests for H:P to CH:CP instead (repeatable)
//   --ca-file PATH             a CA certificate trusted beside the system store
// Invalid (with a line on standard error) when the value is missing or empty.
SwitchOutcome read_service_switch(int argc, char** argv, int& i, ServiceConfig& services);

// The usage line of the switches above.
inline constexpr const char* kServiceSwitchUsage =
    "[--doh-url URL] [--rdap-bootstrap-url URL] [--connect-to HOST:PORT:CONNECT-HOST:CONNECT-PORT]... "
    "[--ca-file PATH]";

}  // namespace palvin::devhost
