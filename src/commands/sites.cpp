// Site list command body.
#include "audit/sites.hpp"
#include "commands/bodies.hpp"
#include "core/core.hpp"

namespace palvin::commands {

CommandValue list_sites(Core& core) {
  PALVIN_TRY(auto sites, audit::read_sites(core.db()));
  return audit::sites_json(sites);
}

}  // namespace palvin::commands
