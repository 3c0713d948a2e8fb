// Typed column reads with the first failure kept.
#include "audit/runs/row_read.hpp"

#include <fmt/format.h>

namespace palvin::audit {
namespace {

// Used only for the error text. Any type code other than the four listed, SQLITE_NULL among them,
// reads as "Null".
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Returns true only when the column can be read as wanted. Once an error is kept, every later call
// returns false without looking at the column, so the getters yield neutral values. A NULL in a
// nullable read returns false and records no error. An INTEGER passes where a FLOAT is wanted. Any
// other mismatch, such as TEXT where INTEGER is wanted, is recorded only if no error is kept yet.
bool RowReader::expect(int col, int wanted_type, bool nullable) {
  if (error_) return false;
  int t = stmt_.column_type(col);
  if (t == wanted_type) return true;
  if (t == SQLITE_NULL && nullable) return false;
  if (wanted_type == SQLITE_FLOAT && t == SQLITE_INTEGER) return true;
  const char* name = sqlite3_column_name(stmt_.raw(), col);
  error_ = AppError::database(
      fmt::format("Invalid column type {} at index: {}, name: {}", type_name(t), col, name ? name : "?"));
  return false;
}

std::int64_t RowReader::i64(int col) { return expect(col, SQLITE_INTEGER, false) ? stmt_.int64(col) : 0; }

std::optional<std::int64_t> RowReader::opt_i64(int col) {
  if (!expect(col, SQLITE_INTEGER, true)) return std::nullopt;
  return stmt_.int64(col);
}

double RowReader::real(int col) { return expect(col, SQLITE_FLOAT, false) ? stmt_.real(col) : 0.0; }

std::string RowReader::text(int col) { return expect(col, SQLITE_TEXT, false) ? stmt_.text(col) : std::string(); }

std::optional<std::string> RowReader::opt_text(int col) {
  if (!expect(col, SQLITE_TEXT, true)) return std::nullopt;
  return stmt_.text(col);
}

}  // namespace palvin::audit
