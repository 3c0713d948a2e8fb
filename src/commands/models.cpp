// Local model registry command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue list_models(Core&) { return not_available_yet(); }
CommandValue add_model(Core&, const std::string&) { return not_available_yet(); }
CommandValue remove_model(Core&, std::int64_t) { return not_available_yet(); }
CommandValue select_model(Core&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
