// Domain lookup command body.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue lookup_domain(CommandContext&, const std::string&, const json::Json*) { return not_available_yet(); }

}  // namespace palvin::commands
