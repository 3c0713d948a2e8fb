// Site list command body.
#include "audit/runs/sites.hpp"
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"

namespace palvin::commands {

CommandValue list_sites(CommandContext& core) {
  PALVIN_TRY(auto sites, audit::read_sites(core.db()));
  return audit::sites_json(sites);
}

}  // namespace palvin::commands
