// Audit lifecycle and run read command bodies.
#include "audit/lifecycle.hpp"
#include "audit/run_status_ops.hpp"
#include "commands/bodies.hpp"
#include "core/core.hpp"

namespace palvin::commands {

CommandValue start_audit(Core& core, const std::string& url, const audit::AuditMode& mode,
                         std::optional<bool> local_applicable) {
  audit::AuditContext ctx{core.db(), core.services()};
  return id_result(audit::start_audit(ctx, core.runtime(), url, mode, local_applicable.value_or(false)));
}

CommandValue cancel_audit(Core& core, std::int64_t run_id) { return unit_result(audit::cancel_run(core.db(), run_id)); }

CommandValue get_run(Core&, std::int64_t) { return not_available_yet(); }
CommandValue list_runs(Core&, std::optional<std::int64_t>) { return not_available_yet(); }
CommandValue get_findings(Core&, std::int64_t) { return not_available_yet(); }
CommandValue get_page_findings(Core&, std::int64_t, std::int64_t) { return not_available_yet(); }
CommandValue get_run_evidence(Core&, std::int64_t) { return not_available_yet(); }

}  // namespace palvin::commands
