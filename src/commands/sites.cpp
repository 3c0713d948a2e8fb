// Site list command body.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue list_sites(Core&) { return not_available_yet(); }

}  // namespace palvin::commands
