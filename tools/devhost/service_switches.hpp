// Dev-host switches that fill ServiceConfig (test endpoints, sign-in and transport overrides),
// shared by `invoke` and `serve`; the application itself has none of them.
#pragma once

#include <string>

#include "core/service_config.hpp"

namespace palvin::devhost {

enum class SwitchResult { NotMine, Taken, Invalid };

// The dev host's starting configuration: it runs headless, so the signed-in session stays in
// memory for the process unless --credential-store names a folder; it never reaches the
// desktop keyring.
ServiceConfig devhost_services();

// Reads the switch at argv[i] (and its value, advancing i) into `services`:
//   --doh-url URL              the DNS-over-HTTPS JSON resolver endpoint of domain lookups
//   --rdap-bootstrap-url URL   the RDAP bootstrap registry of domain lookups
//   --connect-to H:P:CH:CP     send requests for H:P to CH:CP instead (repeatable)
//   --ca-file PATH             a CA certificate trusted beside the system store
//   --auth-config PATH, --idp-hosted-url ORIGIN, --idp-issuer-url ORIGIN,
//   --browser-command CMD, --credential-store DIR   sign-in
//   --hold-page-parse          every page parse of an audit is held, right before it starts,
//                              until the process ends, after a line "PARSE_HELD <url>" on
//                              standard output (a test of quitting while an audit's work is
//                              held where no cancel or quit can stop it; a parse itself is
//                              stopped within about 10 ms of its CPU)
// Invalid puts the reason in `error`.
SwitchResult take_service_switch(int argc, char** argv, int& i, ServiceConfig& services, std::string& error);

// The usage lines of the switches above.
const char* service_switch_usage();

}  // namespace palvin::devhost
