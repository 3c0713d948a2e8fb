// Backlink command bodies: verification and list, link insights, discovery jobs.
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"
#include "links/backlink.hpp"
#include "links/discovery_env.hpp"
#include "links/discovery_jobs.hpp"
#include "links/insights.hpp"
#include "links/verify.hpp"

namespace palvin::commands {

CommandValue list_backlinks(CommandContext& core, std::int64_t target_id) {
  PALVIN_TRY(auto list, links::list_backlinks(core.db(), target_id));
  return links::backlinks_json(list);
}

CommandValue check_backlink(CommandContext& core, std::int64_t target_id, const std::string& source_url) {
  PALVIN_TRY(auto backlink, links::check_backlink(core.db(), core.services(), target_id, source_url));
  return links::backlink_json(backlink);
}

CommandValue get_link_insights(CommandContext& core, std::int64_t target_id) {
  PALVIN_TRY(auto insights, links::get_link_insights(core.db(), target_id));
  return links::link_insights_json(insights);
}

CommandValue start_backlink_discovery(CommandContext& core, std::int64_t target_id,
                                      std::optional<std::uint32_t> max_pages) {
  return id_result(links::start_discovery_job(core.db(), core.runtime(), core.discovery_jobs(), core.services(),
                                              target_id, max_pages));
}

CommandValue get_backlink_discovery(CommandContext& core, std::int64_t target_id) {
  PALVIN_TRY(auto discovery, links::get_backlink_discovery(core.db(), target_id));
  if (!discovery) return std::string("null");
  return links::discovery_json(*discovery);
}

CommandValue cancel_backlink_discovery(CommandContext& core, std::int64_t discovery_id) {
  return unit_result(links::cancel_backlink_discovery(core.db(), core.discovery_jobs(), discovery_id));
}

}  // namespace palvin::commands
