// Dev host switches that fill ServiceConfig, shared by `invoke` and `serve`.
#pragma once

#include <string>

#include "core/service_config.hpp"

namespace palvin::devhost {

enum class SwitchResult { NotMine, Taken, Invalid };

// Reads the switch at argv[i] (and its value, advancing i) into `services`. Invalid puts the
// reason in `error`.
SwitchResult take_service_switch(int argc, char** argv, int& i, ServiceConfig& services, std::string& error);

// One line per switch, for usage texts.
const char* service_switch_usage();

}  // namespace palvin::devhost
