// Comparison of a completed run with the completed run of the same site just before it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit/page/scoring.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct ScoreDelta {
  std::int16_t seo = 0;
  std::optional<std::int16_t> local;
  std::optional<std::int16_t> generative;
  std::int16_t aeo = 0;
  std::int16_t overall = 0;
  bool operator==(const ScoreDelta&) const = default;
};

struct Comparison {
  std::int64_t baseline_run_id = 0;
  std::string baseline_created_at;
  ScoreDelta score_delta;
  std::int32_t pages_delta = 0;
  std::vector<std::string> new_findings;
  std::vector<std::string> resolved_findings;
};

// Current minus baseline per pillar; local and generative only when both runs have them.
ScoreDelta score_delta(const Scores& current, const Scores& baseline);

// The distinct finding codes of a run (unreadable rows skipped, a failing step ends the set).
Result<std::set<std::string>> distinct_finding_codes(db::ReadAccess& guard, std::int64_t run_id);
Result<std::int64_t> count_run_pages(db::ReadAccess& guard, std::int64_t run_id);

// Nothing when the run is not done, has no scores, or has no earlier done run with scores.
Result<std::optional<Comparison>> compare_run(db::DbState& db, std::int64_t run_id);

std::string comparison_json(const std::optional<Comparison>& c);

}  // namespace palvin::audit
