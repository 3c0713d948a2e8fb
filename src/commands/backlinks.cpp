// Backlink command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue list_backlinks(CommandContext&, std::int64_t) { return not_available_yet(); }
CommandValue check_backlink(CommandContext&, std::int64_t, const std::string&) { return not_available_yet(); }
CommandValue get_link_insights(CommandContext&, std::int64_t) { return not_available_yet(); }
CommandValue start_backlink_discovery(CommandContext&, std::int64_t, std::optional<std::uint32_t>) {
  return not_available_yet();
}
CommandValue get_backlink_discovery(CommandContext&, std::int64_t) { return not_available_yet(); }
CommandValue cancel_backlink_discovery(CommandContext&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
