// Command bodies, one group per area; each takes the core and its already-read arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audit/runs/run_record.hpp"
#include "core/command_value.hpp"
#include "core/json_read.hpp"
#include "settings/settings.hpp"

namespace palvin {

// Only declared here; every body takes it by reference and reaches the database, the service
// configuration and the runtime through it.
class CommandContext;

namespace commands {

// settings
CommandValue get_settings(CommandContext& core);
// The settings arrive already read by the dispatcher's read_settings_to_save; the body stores them
// and resolves with JSON null.
CommandValue save_settings(CommandContext& core, const Settings& settings);

// models
CommandValue list_models(CommandContext& core);
// The context is not used; the body resolves with the new model's row id as a JSON integer.
CommandValue add_model(CommandContext& core, const std::string& hf_url);
CommandValue remove_model(CommandContext& core, std::int64_t model_id);
CommandValue select_model(CommandContext& core, std::int64_t model_id);

// audit
CommandValue start_audit(CommandContext& core, const std::string& url, const audit::AuditMode& mode,
                         std::optional<bool> local_applicable);
CommandValue cancel_audit(CommandContext& core, std::int64_t run_id);
CommandValue get_run(CommandContext& core, std::int64_t run_id);
// target_id is empty when the call has no targetId argument.
CommandValue list_runs(CommandContext& core, std::optional<std::int64_t> target_id);
CommandValue get_findings(CommandContext& core, std::int64_t run_id);
// Both ids are required arguments, and run_id is read before page_id.
CommandValue get_page_findings(CommandContext& core, std::int64_t run_id, std::int64_t page_id);
CommandValue get_run_evidence(CommandContext& core, std::int64_t run_id);

// pages, comparison, sites
CommandValue get_run_comparison(CommandContext& core, std::int64_t run_id);
CommandValue get_run_pages(CommandContext& core, std::int64_t run_id);
CommandValue list_sites(CommandContext& core);

// backlinks
CommandValue list_backlinks(CommandContext& core, std::int64_t target_id);
CommandValue check_backlink(CommandContext& core, std::int64_t target_id, const std::string& source_url);
CommandValue get_link_insights(CommandContext& core, std::int64_t target_id);
// max_pages is empty when the call leaves out maxPages; this body runs on the network lane.
CommandValue start_backlink_discovery(CommandContext& core, std::int64_t target_id, std::optional<std::uint32_t> max_pages);
CommandValue get_backlink_discovery(CommandContext& core, std::int64_t target_id);
// Takes a discovery id, not the target id that the start and get calls use.
CommandValue cancel_backlink_discovery(CommandContext& core, std::int64_t discovery_id);

// sign-in
CommandValue get_auth_session(CommandContext& core);
// The four sign-in bodies run one at a time on the sign-in lane.
CommandValue start_login(CommandContext& core);
CommandValue complete_login(CommandContext& core);
CommandValue logout(CommandContext& core);

// domain
CommandValue lookup_domain(CommandContext& core, const std::string& input, const json::Json* options);

}  // namespace commands
}  // namespace palvin
