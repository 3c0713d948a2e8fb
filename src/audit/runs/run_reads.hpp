// Reading runs, findings and run evidence back from the store, and the JSON of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/page/evidence.hpp"
#include "audit/page/finding.hpp"
#include "audit/runs/run_record.hpp"
#include "audit/page/scoring.hpp"
#include "core/json_write.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

struct Run {
  std::int64_t id = 0;
  std::int64_t target_id = 0;
  std::string target_url;
  AuditMode mode;
  bool local_applicable = false;
  RunStatus status;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<Scores> scores;
};

void write_run_json(JsonWriter& w, const Run& run);
std::string run_json(const Run& run);
std::string runs_json(const std::vector<Run>& runs);

// The five stored score columns of a run as pillar scores: absent unless seo, aeo and
// overall are stored; each kept to its low 8 bits; local only when Local applies.
std::optional<Scores> build_run_scores(std::optional<std::int64_t> seo, std::optional<std::int64_t> local,
                                       std::optional<std::int64_t> generative, std::optional<std::int64_t> aeo,
                                       std::optional<std::int64_t> overall, bool local_applicable);

// AuditNotFound when no run has the id; Database when the lookup fails.
Status ensure_run_exists(db::ReadAccess& guard, std::int64_t run_id);

inline constexpr int kListRunsLimit = 250;

Result<Run> read_run(db::DbState& db, std::int64_t run_id);
// Newest first, at most 250; every site's runs when target_id is absent.
Result<std::vector<Run>> read_runs(db::DbState& db, std::optional<std::int64_t> target_id);
// Critical first, then Warning, then the rest, each by ascending id.
Result<std::vector<StoredFinding>> read_findings(db::DbState& db, std::int64_t run_id);
Result<std::vector<StoredFinding>> read_page_findings(db::DbState& db, std::int64_t run_id, std::int64_t page_id);
// Nothing when the run stored no evidence.
Result<std::optional<RunEvidence>> read_run_evidence(db::DbState& db, std::int64_t run_id);

}  // namespace palvin::audit
