// SQLite connection, statement and transaction wrappers.
#include "db/sqlite.hpp"

namespace palvin::db {

// With no handle there is no connection for sqlite3_errmsg to read, so a fixed message is used
// instead.
AppError db_error(sqlite3* h) { return AppError::database(h ? sqlite3_errmsg(h) : "database unavailable"); }

// This statement's own handle is finalized before the other's is taken. Only s_ is nulled in the
// source, and the destructor checks only s_.
Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    db_ = o.db_;
    s_ = o.s_;
    bind_error_ = std::move(o.bind_error_);
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

// Only the first failing bind code is kept, so a later failure cannot hide the earliest cause. A
// chain of binds still runs to its end.
Stmt& Stmt::check_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = std::string("bind failed: ") + sqlite3_errstr(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, std::int64_t v) { return check_bind(sqlite3_bind_int64(s_, idx, v)); }
Stmt& Stmt::bind(int idx, double v) { return check_bind(sqlite3_bind_double(s_, idx, v)); }
Stmt& Stmt::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point at a temporary that dies
  // before step().
  return check_bind(sqlite3_bind_text64(s_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Stmt& Stmt::bind_null(int idx) { return check_bind(sqlite3_bind_null(s_, idx)); }

Result<bool> Stmt::step() {
  // A pending bind failure is reported without stepping, so a statement with a bad parameter never
  // executes.
  if (bind_error_) return AppError::database(*bind_error_);
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy after the timeout or a constraint failure, is reported with the
  // connection's last error message.
  return db_error(db_);
}

Status Stmt::step_row() {
  PALVIN_TRY(bool row, step());
  if (!row) return AppError::database("Query returned no rows");
  return {};
}

// Steps until SQLITE_DONE. A statement that yields rows is drained, and its rows are discarded.
Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r.ok()) return std::move(r).error();
    if (!*r) return {};
  }
}

// Clearing the bindings and the kept bind error lets the statement be reused with fresh
// parameters.
void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  bind_error_.reset();
}

std::string Stmt::text(int col) const {
  // The text pointer is taken before the byte count, as SQLite requires when the column must be
  // converted. A NULL column gives an empty string.
  const unsigned char* p = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<double> Stmt::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (h_) sqlite3_close_v2(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (h_) sqlite3_close_v2(h_);
}

Result<Connection> Connection::open(const std::filesystem::path& file) {
  // A library built single-threaded is refused because connections are opened with
  // SQLITE_OPEN_NOMUTEX.
  if (sqlite3_threadsafe() == 0) {
    return AppError::database("the SQLite library is not built for multi-threaded use");
  }
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
  // sqlite3_open_v2 can return a handle even on failure. Its message is read before the handle is
  // closed; without a handle, only the text of the bare code is available.
  if (rc != SQLITE_OK) {
    AppError e = h ? db_error(h) : AppError::database(sqlite3_errstr(rc));
    if (h) sqlite3_close_v2(h);
    return e;
  }
  sqlite3_extended_result_codes(h, 1);
  // With this timeout, a step that meets another connection's lock waits up to 5000 ms instead of
  // failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(h, 5000);
  return Connection(h);
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise, so the SQL
  // is copied.
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(h_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message from sqlite3_exec is preferred and must be released with sqlite3_free. When it
    // is null, the connection's message is used.
    std::string msg = err ? err : sqlite3_errmsg(h_);
    sqlite3_free(err);
    return AppError::database(msg);
  }
  return {};
}

Result<Stmt> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // Passing the length lets a view without a terminator be prepared. Only the first statement in
  // the text is compiled.
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return db_error(h_);
  return Stmt(h_, s);
}

// The returned Transaction owns the open transaction. Dropping it without commit() rolls back.
Result<Transaction> Transaction::begin(Connection& c) {
  auto st = c.exec("BEGIN");
  if (!st.ok()) return std::move(st).error();
  return Transaction(c);
}

Transaction::~Transaction() {
  // The ROLLBACK result is discarded because a destructor has no way to report it.
  if (open_) (void)c_->exec("ROLLBACK");
}

Status Transaction::commit() {
  auto st = c_->exec("COMMIT");
  // A failed COMMIT leaves open_ set, so the destructor still issues ROLLBACK.
  if (st.ok()) open_ = false;
  return st;
}

}  // namespace palvin::db
