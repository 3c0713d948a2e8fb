// Lookups in the status tables and the SQL conditions built from them.
#include "db/statuses.hpp"

#include <fmt/format.h>

namespace palvin::db {
namespace {

// "'text'" with single quotes doubled: the tables hold plain ASCII words, but the quoting
// keeps the built SQL sound whatever a table says.
std::string sql_literal(std::string_view text) {
  // Each quote is written twice, so don't becomes 'don''t'.
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// With the current table this gives "(status = 'pending' OR status LIKE 'crawling:%' OR status
// LIKE 'analyzing:%' OR status = 'scoring')". A size above 1 means a term already follows the
// opening parenthesis.
std::string build_active_run_condition() {
  std::string sql = "(";
  for (const auto& row : kRunStates) {
    if (!row.active) continue;
    if (sql.size() > 1) sql += " OR ";
    if (row.form == StoredForm::Whole) {
      sql += "status = " + sql_literal(row.stored);
    } else {
      sql += "status LIKE " + sql_literal(std::string(row.stored) + "%");
    }
  }
  return sql + ")";
}

// "status NOT IN (<whole texts of the endings>) AND status NOT LIKE '<prefix>%' ...".
std::string build_run_not_ended_condition() {
  // With the current table this gives "status NOT IN ('done', 'cancelled') AND status NOT LIKE
  // 'failed:%'". Paused is inactive but has form None, so it adds nothing.
  std::string whole;
  std::string sql;
  for (const auto& row : kRunStates) {
    if (row.active) continue;
    switch (row.form) {
      case StoredForm::Whole: whole += (whole.empty() ? "" : ", ") + sql_literal(row.stored); break;
      case StoredForm::ProgressPrefix:
      case StoredForm::CausePrefix:
        sql += " AND status NOT LIKE " + sql_literal(std::string(row.stored) + "%");
        break;
      case StoredForm::None: break;
    }
  }
  return "status NOT IN (" + whole + ")" + sql;
}

// With the current table this gives "status IN ('pending', 'running')".
std::string build_active_discovery_condition() {
  std::string sql = "status IN (";
  bool first = true;
  for (const auto& row : kDiscoveryStates) {
    if (!row.active) continue;
    if (!first) sql += ", ";
    sql += sql_literal(row.stored);
    first = false;
  }
  return sql + ")";
}

}  // namespace

// Each of the eight enumerators has a row, so the fallback to the first row (Pending) is reached
// only by a value outside the enum.
const RunStateText& run_state_text(RunState state) {
  for (const auto& row : kRunStates) {
    if (row.state == state) return row;
  }
  return kRunStates.front();
}

std::string_view stored_run_text(RunState state) { return run_state_text(state).stored; }

std::string run_progress_text(RunState state, std::uint32_t done, std::uint32_t total) {
  // For example, Crawling with 3 of 10 done gives "crawling:3:10".
  return fmt::format("{}{}:{}", run_state_text(state).stored, done, total);
}

std::string run_failed_text(std::string_view cause) {
  return std::string(run_state_text(RunState::Failed).stored) + std::string(cause);
}

// Rows are tried in table order and the first match wins, so "failed:timeout" reads as Failed.
// Paused is skipped by its form None, so no stored text reads as Paused.
RunState run_state_from_stored(std::string_view text) {
  for (const auto& row : kRunStates) {
    switch (row.form) {
      case StoredForm::Whole:
        if (text == row.stored) return row.state;
        break;
      case StoredForm::ProgressPrefix:
      case StoredForm::CausePrefix:
        if (text.starts_with(row.stored)) return row.state;
        break;
      case StoredForm::None: break;
    }
  }
  return RunState::Pending;
}

const std::string& active_run_condition() {
  // Built once on first use. Initialisation of a function-local static is thread-safe in C++11 and
  // later.
  static const std::string condition = build_active_run_condition();
  return condition;
}

const std::string& run_not_ended_condition() {
  static const std::string condition = build_run_not_ended_condition();
  return condition;
}

// Each discovery state has a row, and a value without one falls back to the first row's text.
std::string_view stored_text(DiscoveryState state) {
  for (const auto& row : kDiscoveryStates) {
    if (row.state == state) return row.stored;
  }
  return kDiscoveryStates.front().stored;
}

std::string_view wire_name(DiscoveryState state) {
  for (const auto& row : kDiscoveryStates) {
    if (row.state == state) return row.wire;
  }
  return kDiscoveryStates.front().wire;
}

// Discovery texts match only whole, since they have no prefix forms.
DiscoveryState discovery_state_from_stored(std::string_view text) {
  for (const auto& row : kDiscoveryStates) {
    if (text == row.stored) return row.state;
  }
  return DiscoveryState::Pending;
}

const std::string& active_discovery_condition() {
  static const std::string condition = build_active_discovery_condition();
  return condition;
}

// Falls back to the first row's text for a value without a row.
std::string_view stored_text(FrontierState state) {
  for (const auto& row : kFrontierStates) {
    if (row.state == state) return row.stored;
  }
  return kFrontierStates.front().stored;
}

}  // namespace palvin::db
