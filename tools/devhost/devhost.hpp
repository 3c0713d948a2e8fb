// Subcommands of the dev host.
#pragma once

namespace palvin::devhost {

int invoke_main(int argc, char** argv);
int serve_main(int argc, char** argv);
int finding_codes_main(int argc, char** argv);

}  // namespace palvin::devhost
