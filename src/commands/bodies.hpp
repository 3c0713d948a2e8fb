// Command bodies, one group per area; each takes the core and its already-read arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audit/run_record.hpp"
#include "commands/command_value.hpp"
#include "core/json_read.hpp"
#include "core/settings.hpp"

namespace palvin {

class Core;

namespace commands {

// settings
CommandValue get_settings(Core& core);
CommandValue save_settings(Core& core, const Settings& settings);

// models
CommandValue list_models(Core& core);
CommandValue add_model(Core& core, const std::string& hf_url);
CommandValue remove_model(Core& core, std::int64_t model_id);
CommandValue select_model(Core& core, std::int64_t model_id);

// audit
CommandValue start_audit(Core& core, const std::string& url, const audit::AuditMode& mode,
                         std::optional<bool> local_applicable);
CommandValue cancel_audit(Core& core, std::int64_t run_id);
CommandValue get_run(Core& core, std::int64_t run_id);
CommandValue list_runs(Core& core, std::optional<std::int64_t> target_id);
CommandValue get_findings(Core& core, std::int64_t run_id);
CommandValue get_page_findings(Core& core, std::int64_t run_id, std::int64_t page_id);
CommandValue get_run_evidence(Core& core, std::int64_t run_id);

// pages, comparison, sites
CommandValue get_run_comparison(Core& core, std::int64_t run_id);
CommandValue get_run_pages(Core& core, std::int64_t run_id);
CommandValue list_sites(Core& core);

// backlinks
CommandValue list_backlinks(Core& core, std::int64_t target_id);
CommandValue check_backlink(Core& core, std::int64_t target_id, const std::string& source_url);
CommandValue get_link_insights(Core& core, std::int64_t target_id);
CommandValue start_backlink_discovery(Core& core, std::int64_t target_id, std::optional<std::uint32_t> max_pages);
CommandValue get_backlink_discovery(Core& core, std::int64_t target_id);
CommandValue cancel_backlink_discovery(Core& core, std::int64_t discovery_id);

// sign-in
CommandValue get_auth_session(Core& core);
CommandValue start_login(Core& core);
CommandValue complete_login(Core& core);
CommandValue logout(Core& core);

// domain
CommandValue lookup_domain(Core& core, const std::string& input, const json::Json* options);

}  // namespace commands
}  // namespace palvin
