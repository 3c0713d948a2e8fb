// The two database operations through which running audit flows report progress and look
// for a cancellation, and the recording of a failed run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "db/db_state.hpp"

namespace palvin::audit {

// Every status write after a run's start is guarded by db::run_not_ended_condition(): the
// run has not ended (done, cancelled, failed or interrupted), so an ending, once written, is
// never overwritten.

// Writes a run's stored status text unless the run has ended; completed_at is left alone.
Status set_run_status(db::DbState& db, std::int64_t run_id, std::string_view status);

// True exactly when the run's stored status is "cancelled"; a missing run is a Database error.
Result<bool> is_run_cancelled(db::DbState& db, std::int64_t run_id);

// How long a failed run keeps trying to store its failure, and the pause between tries.
inline constexpr std::chrono::seconds kFailureWriteWindow{30};
inline constexpr std::chrono::milliseconds kFailureWritePause{1'000};

// Stores "failed:" and the error's display text (line breaks as spaces) with completed_at,
// unless the run has ended. A write that fails (the database held by another program) is
// tried again after a pause, by the services' clock and sleep, until kFailureWriteWindow
// has passed since the first try; then the failure to record is logged as a warning.
void record_run_failure(db::DbState& db, const ServiceConfig& services, std::int64_t run_id,
                        const AppError& error);

// Marks a run cancelled (with completed_at) unless it already ended; an unknown id or an
// ended run changes nothing.
Status cancel_run(db::DbState& db, std::int64_t run_id);

// Marks the runs interrupted (failed with db::kInterruptedRunCause, with completed_at), each
// unless it already ended, in one write: what a quitting process does to the runs whose
// task it stops. A run's later status writes are then refused.
Status interrupt_runs(db::DbState& db, const std::vector<std::int64_t>& run_ids);

}  // namespace palvin::audit
