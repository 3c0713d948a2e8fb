// Link insights of a site: the link counters of its newest done audit and the state of its
// stored backlinks.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::links {

struct LinkInsights {
  std::uint32_t internal_links = 0;
  std::uint32_t external_links = 0;
  std::uint32_t unique_internal_links = 0;
  std::uint32_t unique_external_links = 0;
  std::uint32_t backlinks_total = 0;
  std::uint32_t backlinks_live = 0;
  std::uint32_t backlinks_nofollow = 0;
  std::uint32_t backlinks_missing = 0;

  bool operator==(const LinkInsights&) const = default;
};

// Both queries run under one hold of the lock. A failing link-sum query leaves the four
// link values 0; a failing backlink query is the error.
Result<LinkInsights> get_link_insights(db::DbState& db, std::int64_t target_id);

std::string link_insights_json(const LinkInsights& insights);

}  // namespace palvin::links
