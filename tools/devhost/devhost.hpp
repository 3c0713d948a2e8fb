// Subcommands of the dev host.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace palvin::devhost {

// What the dev host prints when the core cannot be opened: the plain refusal of a data
// folder in use by another process, else the error's display text.
std::string open_failure_text(const AppError& error);

int invoke_main(int argc, char** argv);
int serve_main(int argc, char** argv);
int finding_codes_main(int argc, char** argv);

}  // namespace palvin::devhost
