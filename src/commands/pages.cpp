// Run pages and run comparison command bodies.
#include "audit/runs/comparison.hpp"
#include "audit/runs/run_pages.hpp"
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"

namespace palvin::commands {

// Builds the comparison for this run from the database, then serializes it as JSON.
CommandValue get_run_comparison(CommandContext& core, std::int64_t run_id) {
  PALVIN_TRY(auto comparison, audit::compare_run(core.db(), run_id));
  return audit::comparison_json(comparison);
}

// Reads the run's pages from the database and serializes them.
CommandValue get_run_pages(CommandContext& core, std::int64_t run_id) {
  PALVIN_TRY(auto pages, audit::read_run_pages(core.db(), run_id));
  return audit::run_pages_json(pages);
}

}  // namespace palvin::commands
