// Backlink command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue list_backlinks(Core&, std::int64_t) { return not_available_yet(); }
CommandValue check_backlink(Core&, std::int64_t, const std::string&) { return not_available_yet(); }
CommandValue get_link_insights(Core&, std::int64_t) { return not_available_yet(); }
CommandValue start_backlink_discovery(Core&, std::int64_t, std::optional<std::uint32_t>) {
  return not_available_yet();
}
CommandValue get_backlink_discovery(Core&, std::int64_t) { return not_available_yet(); }
CommandValue cancel_backlink_discovery(Core&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
