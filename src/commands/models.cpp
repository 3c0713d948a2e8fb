// Local model registry command bodies.
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"
#include "models/registry.hpp"

namespace palvin::commands {

// Reads the registry using the database and the service configuration, then serializes the list as
// JSON.
CommandValue list_models(CommandContext& core) {
  PALVIN_TRY(auto models, palvin::list_models(core.db(), core.services()));
  return serialize_model_records(models);
}

// No database is needed: palvin::add_model takes only the URL, and the new row id becomes a JSON
// integer.
CommandValue add_model(CommandContext&, const std::string& hf_url) { return id_result(palvin::add_model(hf_url)); }

CommandValue remove_model(CommandContext& core, std::int64_t model_id) {
  return unit_result(palvin::remove_model(core.db(), model_id));
}

CommandValue select_model(CommandContext& core, std::int64_t model_id) {
  return unit_result(palvin::select_model(core.db(), core.services(), model_id));
}

}  // namespace palvin::commands
