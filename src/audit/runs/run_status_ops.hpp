// The two database operations through which running audit flows report progress and look
// for a cancellation, and the recording of a failed run.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

// Writes a run's stored status text unless the run is cancelled; completed_at is left alone.
Status set_run_status(db::DbState& db, std::int64_t run_id, std::string_view status);

// True exactly when the run's stored status is "cancelled"; a missing run is a Database error.
Result<bool> is_run_cancelled(db::DbState& db, std::int64_t run_id);

// Stores "failed:" and the error's display text (line breaks as spaces) with completed_at,
// unless the run is cancelled. Best effort: a failure to write is ignored.
void record_run_failure(db::DbState& db, std::int64_t run_id, const AppError& error);

// Marks a run cancelled (with completed_at) unless it already ended; an unknown id or an
// ended run changes nothing.
Status cancel_run(db::DbState& db, std::int64_t run_id);

}  // namespace palvin::audit
