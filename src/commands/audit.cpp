// Audit lifecycle and run read command bodies.
#include "commands/bodies.hpp"

namespace palvin::commands {

CommandValue start_audit(Core&, const std::string&, const json::Json&, std::optional<bool>) {
  return not_available_yet();
}
CommandValue cancel_audit(Core&, std::int64_t) { return not_available_yet(); }
CommandValue get_run(Core&, std::int64_t) { return not_available_yet(); }
CommandValue list_runs(Core&, std::optional<std::int64_t>) { return not_available_yet(); }
CommandValue get_findings(Core&, std::int64_t) { return not_available_yet(); }
CommandValue get_page_findings(Core&, std::int64_t, std::int64_t) { return not_available_yet(); }
CommandValue get_run_evidence(Core&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
