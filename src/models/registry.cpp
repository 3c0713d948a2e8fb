// Local model registry over table `models`.
#include "models/registry.hpp"

#include <fmt/format.h>

#include "settings/governor.hpp"
#include "core/json_write.hpp"
#include "core/text.hpp"
#include "db/db_state.hpp"
#include "url/url.hpp"

namespace palvin {
namespace {

// Gives a name to SQLite's type code for error texts. Any code outside the four, SQLITE_NULL
// included, reads "Null".
const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Typed access to the columns of one row; a column of another type is a Database error
// naming the column.
class RowReader {
 public:
  // Holds a reference: the statement must outlive the reader and stay on the row being read.
  explicit RowReader(const db::Stmt& s) : s_(s) {}

  Result<std::int64_t> int64(int col) const {
    // There is no coercion. A TEXT "5", a REAL or a NULL fails, although sqlite3_column_int64
    // alone would convert them.
    if (s_.column_type(col) != SQLITE_INTEGER) return wrong_type(col);
    return s_.int64(col);
  }

  Result<std::uint64_t> uint64(int col) const {
    PALVIN_TRY(std::int64_t v, int64(col));
    // A stored -1 in column 3 fails with "Integer -1 out of range at index 3".
    if (v < 0) return AppError::database(fmt::format("Integer {} out of range at index {}", v, col));
    return static_cast<std::uint64_t>(v);
  }

  Result<std::string> text(int col) const {
    if (s_.column_type(col) != SQLITE_TEXT) return wrong_type(col);
    std::string t = s_.text(col);
    if (!is_valid_utf8(t)) {
      return AppError::database(fmt::format("Conversion error from type Text at index: {}, invalid UTF-8", col));
    }
    return t;
  }

  // NULL, or an integer or real narrowed to a 32-bit float.
  Result<std::optional<float>> opt_f32(int col) const {
    switch (s_.column_type(col)) {
      case SQLITE_NULL: return std::optional<float>{};
      // Large integers lose precision as a float. TEXT and BLOB values fail.
      case SQLITE_INTEGER: return std::optional<float>{static_cast<float>(s_.int64(col))};
      case SQLITE_FLOAT: return std::optional<float>{static_cast<float>(s_.real(col))};
      default: return wrong_type(col);
    }
  }

 private:
  AppError wrong_type(int col) const {
    // When SQLite gives no column name, an empty name is used.
    const char* name = sqlite3_column_name(s_.raw(), col);
    return AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                          column_type_name(s_.column_type(col)), col, name ? name : ""));
  }

  const db::Stmt& s_;
};

// The column indexes follow the SELECT in list_models. Any nonzero is_active, 2 for example,
// counts as active. `fit` is computed from `available` and is not stored.
Result<ModelRecord> read_model_row(const db::Stmt& s, std::uint64_t available) {
  RowReader r(s);
  ModelRecord m;
  PALVIN_TRY(m.id, r.int64(0));
  PALVIN_TRY(m.name, r.text(1));
  PALVIN_TRY(m.quant, r.text(2));
  PALVIN_TRY(m.size_bytes, r.uint64(3));
  PALVIN_TRY(m.source_url, r.text(4));
  PALVIN_TRY(std::int64_t active, r.int64(5));
  m.is_active = active != 0;
  PALVIN_TRY(m.tokens_per_sec, r.opt_f32(6));
  m.fit = model_fit(m.size_bytes, available);
  return m;
}

// The single integer of "SELECT <column> FROM models WHERE id = ?1"; any failure (no row,
// a statement error, another type) is ModelNotFound.
Result<std::int64_t> model_column(db::ReadAccess& guard, std::string_view sql, std::int64_t id) {
  db::Connection& c = guard.conn();
  auto stmt = c.prepare(sql);
  if (!stmt.ok()) return AppError::model_not_found();
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row.ok() || !*row) return AppError::model_not_found();
  // A NULL or TEXT value also becomes ModelNotFound.
  auto v = RowReader(*stmt).int64(0);
  if (!v.ok()) return AppError::model_not_found();
  return *v;
}

Status run_statement(db::WriteGuard& guard, std::string_view sql, std::optional<std::int64_t> id = {}) {
  PALVIN_TRY(db::Stmt stmt, guard->prepare(sql));
  // ?1 is bound only when an id is given; the statement that clears every row passes none.
  if (id) stmt.bind(1, *id);
  return stmt.run();
}

}  // namespace

const char* model_fit_name(ModelFit f) {
  switch (f) {
    case ModelFit::Comfortable: return "Comfortable";
    case ModelFit::Tight: return "Tight";
    case ModelFit::Exceeds: return "Exceeds";
  }
  // Reached only for a value outside the three enumerators.
  return "Comfortable";
}

ModelFit model_fit(std::uint64_t size, std::uint64_t available) {
  // Sizes above 2^53 are rounded by the double. For example, size 10,000,000,000 gives a threshold
  // of 14,000,000,000.
  const double product = static_cast<double>(size) * 1.4;
  // 2^64 and above saturate (a plain conversion would be undefined there).
  const std::uint64_t threshold =
      product >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(product);
  // Continuing the example: 16e9 available is Comfortable, 12e9 is Tight and 9e9 is Exceeds. A
  // size of 0 is always Comfortable.
  if (available >= threshold) return ModelFit::Comfortable;
  if (available < size) return ModelFit::Exceeds;
  return ModelFit::Tight;
}

Result<std::vector<ModelRecord>> list_models(db::DbState& db, const ServiceConfig& services) {
  db::ReadGuard guard = db.read();
  const std::uint64_t available = available_memory(services);
  // There is no ORDER BY, so rows come in whatever order SQLite returns.
  PALVIN_TRY(db::Stmt stmt, guard->prepare("SELECT id, name, quant, size_bytes, source_url, is_active, "
                                           "tokens_per_sec FROM models"));
  std::vector<ModelRecord> out;
  for (;;) {
    PALVIN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    PALVIN_TRY(ModelRecord m, read_model_row(stmt, available));
    out.push_back(std::move(m));
  }
  return out;
}

std::string serialize_model_records(const std::vector<ModelRecord>& models) {
  JsonWriter w;
  w.begin_array();
  for (const auto& m : models) {
    w.begin_object();
    // The keys are written in a fixed order, and `fit` is written by its name.
    w.key("id").int64(m.id);
    w.key("name").string(m.name);
    w.key("quant").string(m.quant);
    w.key("size_bytes").uint64(m.size_bytes);
    w.key("source_url").string(m.source_url);
    w.key("is_active").boolean(m.is_active);
    w.key("fit").string(model_fit_name(m.fit));
    w.key("tokens_per_sec").opt_f32(m.tokens_per_sec);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Status select_model(db::DbState& db, const ServiceConfig& services, std::int64_t id) {
  db::WriteGuard guard = db.lock();
  PALVIN_TRY(std::int64_t size, model_column(guard, "SELECT size_bytes FROM models WHERE id = ?1", id));
  // A negative size is reported as a missing model, not as a fit.
  if (size < 0) return AppError::model_not_found();  // not a file size
  // A Tight fit is allowed to be selected; only Exceeds is refused.
  if (model_fit(static_cast<std::uint64_t>(size), available_memory(services)) == ModelFit::Exceeds) {
    return AppError::insufficient_resources("This model exceeds available memory and cannot be selected.");
  }
  // The transaction starts only after the checks pass.
  PALVIN_TRY(db::Transaction tx, db::Transaction::begin(*guard));
  // Every row is cleared before one is set. With the id confirmed under the same lock, exactly one
  // row ends up active.
  PALVIN_TRY_STATUS(run_statement(guard, "UPDATE models SET is_active = 0"));
  PALVIN_TRY_STATUS(run_statement(guard, "UPDATE models SET is_active = 1 WHERE id = ?1", id));
  return tx.commit();
}

Status remove_model(db::DbState& db, std::int64_t id) {
  db::WriteGuard guard = db.lock();
  // The check and the delete share one write lock, so the model cannot become active in between. A
  // missing id is ModelNotFound.
  PALVIN_TRY(std::int64_t active, model_column(guard, "SELECT is_active FROM models WHERE id = ?1", id));
  if (active != 0) {
    return AppError::insufficient_resources("Cannot remove the active model. Select a different model first.");
  }
  return run_statement(guard, "DELETE FROM models WHERE id = ?1", id);
}

Result<std::int64_t> add_model(std::string_view hf_url) {
  const auto parsed = url::parse(hf_url);
  if (!parsed) return AppError::invalid_url(std::string(hf_url));
  if (!parsed->has_host() || parsed->hostname() != kModelHubHost) {
    return AppError::invalid_url(fmt::format("Only URLs on {} are accepted.", kModelHubHost));
  }
  // The test runs on the whole text and is case-sensitive, so a URL ending in
  // ".gguf?download=true" or ".GGUF" is refused.
  if (!std::string_view(hf_url).ends_with(".gguf")) return AppError::invalid_url("URL must point directly to a .gguf file.");
  return AppError::inference("Model download pipeline not yet implemented");
}

}  // namespace palvin
