// Settings command bodies.
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"
#include "settings/settings.hpp"

namespace palvin::commands {

// Loads the stored settings and serializes them as JSON.
CommandValue get_settings(CommandContext& core) {
  PALVIN_TRY(Settings s, load_settings(core.db()));
  return serialize_settings(s);
}

// The qualified palvin::save_settings is the store function, not this body of the same name;
// success resolves as JSON null.
CommandValue save_settings(CommandContext& core, const Settings& settings) {
  return unit_result(palvin::save_settings(core.db(), settings));
}

}  // namespace palvin::commands
