// Audit lifecycle and run read command bodies.
#include "audit/runs/lifecycle.hpp"
#include "audit/runs/run_reads.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"

namespace palvin::commands {

CommandValue start_audit(CommandContext& core, const std::string& url, const audit::AuditMode& mode,
                         std::optional<bool> local_applicable) {
  audit::AuditContext ctx{core.db(), core.services(), core.live_runs()};
  return id_result(audit::start_audit(ctx, core.runtime(), url, mode, local_applicable.value_or(false)));
}

CommandValue cancel_audit(CommandContext& core, std::int64_t run_id) {
  const Status cancelled = audit::cancel_run(core.db(), run_id);
  if (cancelled.ok()) core.live_runs().cancel(run_id);
  return unit_result(cancelled);
}

CommandValue get_run(CommandContext& core, std::int64_t run_id) {
  PALVIN_TRY(auto run, audit::read_run(core.db(), run_id));
  return audit::run_json(run);
}

CommandValue list_runs(CommandContext& core, std::optional<std::int64_t> target_id) {
  PALVIN_TRY(auto runs, audit::read_runs(core.db(), target_id));
  return audit::runs_json(runs);
}

CommandValue get_findings(CommandContext& core, std::int64_t run_id) {
  PALVIN_TRY(auto findings, audit::read_findings(core.db(), run_id));
  return audit::findings_json(findings);
}

CommandValue get_page_findings(CommandContext& core, std::int64_t run_id, std::int64_t page_id) {
  PALVIN_TRY(auto findings, audit::read_page_findings(core.db(), run_id, page_id));
  return audit::findings_json(findings);
}

CommandValue get_run_evidence(CommandContext& core, std::int64_t run_id) {
  PALVIN_TRY(auto evidence, audit::read_run_evidence(core.db(), run_id));
  if (!evidence) return std::string("null");
  JsonWriter w;
  audit::serialize_run_evidence(w, *evidence);
  return w.take();
}

}  // namespace palvin::commands
