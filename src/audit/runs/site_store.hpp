// Storage of a finished site crawl: every page row with its scores, links and findings,
// the run evidence and the run's final status and scores, in one transaction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "audit/site/site_analysis.hpp"
#include "audit/site/site_page.hpp"
#include "core/result.hpp"
#include "settings/settings.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

// Holds the writer's lock for the transaction, then releases it and cuts the write-ahead log
// (DbState::cut_wal); each statement is prepared once. Any failed
// statement rolls the transaction back (nothing of the run stays) and is the Database error
// with the database's text. The final update leaves a cancelled run's status alone.
// The link rows of every page are written from `links`, the table its link ids point into.
Status store_site_crawl(db::DbState& db, std::int64_t run_id, const std::vector<SitePage>& pages,
                        const LinkTable& links, const SiteAnalysis& analysis, const ScoringWeights& weights, bool local_applicable,
                        std::string_view evidence_json);

}  // namespace palvin::audit
