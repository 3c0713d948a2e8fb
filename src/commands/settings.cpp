// Settings command bodies.
#include "commands/bodies.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace palvin::commands {

CommandValue get_settings(Core& core) {
  PALVIN_TRY(Settings s, load_settings(core.db()));
  return serialize_settings(s);
}

CommandValue save_settings(Core& core, const Settings& settings) {
  return unit_result(palvin::save_settings(core.db(), settings));
}

}  // namespace palvin::commands
