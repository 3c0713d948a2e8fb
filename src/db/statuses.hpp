// The status families kept in the database (audit runs, discovery jobs, discovery frontier
// rows): one enum each, with one table of stored texts and one of wire names. Formatting,
// parsing, the active-work SQL conditions and start-up recovery all read these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palvin::db {

// ---- Audit runs -----------------------------------------------------------------------

enum class RunState { Pending, Crawling, Analyzing, Scoring, Done, Paused, Failed, Cancelled };

// How a run state is stored in `runs.status`: either the whole text, or a prefix followed by
// data (a progress pair "N:M" for crawling and analyzing, the cause for failed). Paused has
// no stored form.
enum class StoredForm { Whole, ProgressPrefix, CausePrefix, None };

struct RunStateText {
  RunState state;
  StoredForm form;
  std::string_view stored;  // the whole text or the prefix
  std::string_view wire;    // the name in the command JSON
  bool active;              // a run in this state is still being worked on
};

inline constexpr std::array<RunStateText, 8> kRunStates{{
    {RunState::Pending, StoredForm::Whole, "pending", "Pending", true},
    {RunState::Crawling, StoredForm::ProgressPrefix, "crawling:", "Crawling", true},
    {RunState::Analyzing, StoredForm::ProgressPrefix, "analyzing:", "Analyzing", true},
    {RunState::Scoring, StoredForm::Whole, "scoring", "Scoring", true},
    {RunState::Done, StoredForm::Whole, "done", "Done", false},
    {RunState::Paused, StoredForm::None, "", "Paused", false},
    {RunState::Failed, StoredForm::CausePrefix, "failed:", "Failed", false},
    {RunState::Cancelled, StoredForm::Whole, "cancelled", "Cancelled", false},
}};

const RunStateText& run_state_text(RunState state);

// The stored text of a state without data ("pending", "done", …).
std::string_view stored_run_text(RunState state);
// "crawling:N:M" / "analyzing:N:M".
std::string run_progress_text(RunState state, std::uint32_t done, std::uint32_t total);
// "failed:" + cause.
std::string run_failed_text(std::string_view cause);

// The state a stored text names (by whole text or prefix); unknown texts read as Pending.
RunState run_state_from_stored(std::string_view text);

// The cause start-up recovery and the active-run check give an interrupted run.
inline constexpr std::string_view kInterruptedRunCause = "Audit was interrupted before completion.";

// SQL condition over a `status` column of `runs` that holds for an active run.
const std::string& active_run_condition();

// SQL condition over a `status` column of `runs` that holds unless the run has ended: its
// text is none of the stored forms of the states that are not active (done, failed with any
// cause, cancelled). Unlike active_run_condition it holds for a text no state reads as its
// own, so that the guard of a status write refuses only an ending.
const std::string& run_not_ended_condition();

// ---- Discovery jobs -------------------------------------------------------------------

enum class DiscoveryState { Pending, Running, Done, Cancelled, Failed };

struct DiscoveryStateText {
  DiscoveryState state;
  std::string_view stored;
  std::string_view wire;
  bool active;
};

inline constexpr std::array<DiscoveryStateText, 5> kDiscoveryStates{{
    {DiscoveryState::Pending, "pending", "Pending", true},
    {DiscoveryState::Running, "running", "Running", true},
    {DiscoveryState::Done, "done", "Done", false},
    {DiscoveryState::Cancelled, "cancelled", "Cancelled", false},
    {DiscoveryState::Failed, "failed", "Failed", false},
}};

std::string_view stored_text(DiscoveryState state);
std::string_view wire_name(DiscoveryState state);
// Unknown texts read as Pending.
DiscoveryState discovery_state_from_stored(std::string_view text);

// The detail start-up recovery gives an interrupted discovery job.
inline constexpr std::string_view kInterruptedDiscoveryDetail = "Discovery was interrupted before completion.";

// SQL condition over a `status` column of `backlink_discoveries` that holds for an active job.
const std::string& active_discovery_condition();

// ---- Discovery frontier rows ----------------------------------------------------------

enum class FrontierState { Pending, Done, Failed, Skipped };

struct FrontierStateText {
  FrontierState state;
  std::string_view stored;
};

inline constexpr std::array<FrontierStateText, 4> kFrontierStates{{
    {FrontierState::Pending, "pending"},
    {FrontierState::Done, "done"},
    {FrontierState::Failed, "failed"},
    {FrontierState::Skipped, "skipped"},
}};

std::string_view stored_text(FrontierState state);

}  // namespace palvin::db
