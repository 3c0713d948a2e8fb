// The site list: every audited site with its run count and a summary of its newest run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/runs/run_record.hpp"
#include "audit/page/scoring.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct Site {
  std::int64_t id = 0;
  std::string root_url;
  std::string hostname;
  std::string created_at;
  std::uint32_t audit_count = 0;
  std::optional<std::int64_t> latest_run_id;
  std::optional<RunStatus> latest_status;
  std::optional<Scores> latest_scores;
  std::optional<std::string> last_audited_at;
};

// The host of root_url as the URL parser writes it; root_url itself when it does not parse
// or has no host.
std::string site_hostname(const std::string& root_url);

// Turns one row of the site query into a Site, or the row's read error.
Result<Site> map_site_row(const db::Stmt& stmt);

// Newest activity first; unreadable rows are left out.
Result<std::vector<Site>> read_sites(db::DbState& db);

std::string sites_json(const std::vector<Site>& sites);

}  // namespace palvin::audit
