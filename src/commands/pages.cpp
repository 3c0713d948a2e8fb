// Run pages and run comparison command bodies.
#include "audit/comparison.hpp"
#include "audit/run_pages.hpp"
#include "commands/bodies.hpp"
#include "core/core.hpp"

namespace palvin::commands {

CommandValue get_run_comparison(Core& core, std::int64_t run_id) {
  PALVIN_TRY(auto comparison, audit::compare_run(core.db(), run_id));
  return audit::comparison_json(comparison);
}

CommandValue get_run_pages(Core& core, std::int64_t run_id) {
  PALVIN_TRY(auto pages, audit::read_run_pages(core.db(), run_id));
  return audit::run_pages_json(pages);
}

}  // namespace palvin::commands
