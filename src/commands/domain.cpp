// Domain lookup command body.
#include "commands/bodies.hpp"
#include "core/core.hpp"
#include "domain/lookup.hpp"

namespace palvin::commands {

CommandValue lookup_domain(Core& core, const std::string& input, const json::Json* options) {
  PALVIN_TRY(domain::DomainLookup lookup,
             domain::lookup_domain(input, domain::read_lookup_options(options), core.services(),
                                   core.rdap_bootstrap()));
  return domain::to_json(lookup);
}

}  // namespace palvin::commands
