// Settings command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue get_settings(Core&) { return not_available_yet(); }
CommandValue save_settings(Core&, const json::Json&) { return not_available_yet(); }

}  // namespace palvin::commands
