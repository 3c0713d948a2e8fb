// Run pages and run comparison command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue get_run_comparison(Core&, std::int64_t) { return not_available_yet(); }
CommandValue get_run_pages(Core&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
