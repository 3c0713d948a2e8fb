// Typed reading of one result row: a value of another storage class than the field
// expects (or NULL in a required field) is an error rather than a silent conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace palvin::audit {

// Reads columns of the current row of `stmt`; each getter returns a neutral value after a
// failure and the first failure is kept for the caller to report.
class RowReader {
 public:
  explicit RowReader(const db::Stmt& stmt) : stmt_(stmt) {}

  std::int64_t i64(int col);
  std::optional<std::int64_t> opt_i64(int col);
  // A real; an integer value is taken as a real too.
  double real(int col);
  std::string text(int col);
  std::optional<std::string> opt_text(int col);

  bool ok() const { return !error_.has_value(); }
  // The first failure: a Database error naming the column and the type found.
  const AppError& error() const { return *error_; }

 private:
  bool expect(int col, int wanted_type, bool nullable);

  const db::Stmt& stmt_;
  std::optional<AppError> error_;
};

}  // namespace palvin::audit
