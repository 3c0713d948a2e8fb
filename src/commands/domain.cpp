// Domain lookup command body.
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"
#include "domain/lookup.hpp"

namespace palvin::commands {

CommandValue lookup_domain(CommandContext& context, const std::string& input, const json::Json* options) {
  PALVIN_TRY(domain::DomainLookup lookup,
             domain::lookup_domain(input, domain::read_lookup_options(options), context.services(),
                                   context.rdap_bootstrap()));
  return domain::to_json(lookup);
}

}  // namespace palvin::commands
