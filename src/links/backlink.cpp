// Backlink records, their stored texts, row reading, JSON and the site's list.
#include "links/backlink.hpp"

#include <fmt/format.h>

namespace palvin::links {

// These lowercase texts are written to the status column, and backlink_status_from_stored reads
// them back. The return after the switch covers a value outside the four enumerators, which is
// stored as unreachable.
std::string_view stored_text(BacklinkStatus status) {
  switch (status) {
    case BacklinkStatus::Live: return "live";
    case BacklinkStatus::Nofollow: return "nofollow";
    case BacklinkStatus::Missing: return "missing";
    case BacklinkStatus::Unreachable: return "unreachable";
  }
  return "unreachable";
}

// Capitalised names used in the JSON sent to the page, where stored_text goes to the database.
std::string_view variant_name(BacklinkStatus status) {
  switch (status) {
    case BacklinkStatus::Live: return "Live";
    case BacklinkStatus::Nofollow: return "Nofollow";
    case BacklinkStatus::Missing: return "Missing";
    case BacklinkStatus::Unreachable: return "Unreachable";
  }
  return "Unreachable";
}

// The match is case-sensitive: "Live", "" or an unknown word all read as Unreachable rather than
// failing the row.
BacklinkStatus backlink_status_from_stored(std::string_view text) {
  if (text == "live") return BacklinkStatus::Live;
  if (text == "nofollow") return BacklinkStatus::Nofollow;
  if (text == "missing") return BacklinkStatus::Missing;
  return BacklinkStatus::Unreachable;
}

std::string_view stored_text(BacklinkOrigin origin) {
  return origin == BacklinkOrigin::Discovered ? "discovered" : "manual";
}

std::string_view variant_name(BacklinkOrigin origin) {
  return origin == BacklinkOrigin::Discovered ? "Discovered" : "Manual";
}

// Case-sensitive too, so "Discovered" reads as Manual.
BacklinkOrigin backlink_origin_from_stored(std::string_view text) {
  return text == "discovered" ? BacklinkOrigin::Discovered : BacklinkOrigin::Manual;
}

namespace {

// Checks SQLite's storage type of the value. So a text "12" or a real 12.0 fails with the named
// column instead of being converted.
Result<std::int64_t> int_column(const db::Stmt& row, int col, std::string_view name) {
  if (row.column_type(col) != SQLITE_INTEGER) {
    return AppError::database(fmt::format("column {} is not an integer", name));
  }
  return row.int64(col);
}

// A NULL fails here as well; opt_text_column handles the nullable columns.
Result<std::string> text_column(const db::Stmt& row, int col, std::string_view name) {
  if (row.column_type(col) != SQLITE_TEXT) {
    return AppError::database(fmt::format("column {} is not text", name));
  }
  return row.text(col);
}

// NULL is a successful empty optional; any other value must be text.
Result<std::optional<std::string>> opt_text_column(const db::Stmt& row, int col, std::string_view name) {
  if (row.is_null(col)) return std::optional<std::string>();
  PALVIN_TRY(std::string t, text_column(row, col, name));
  return std::optional<std::string>(std::move(t));
}

}  // namespace

// Indices 0 to 9 follow kBacklinkColumns, so the two must change together. The first column that
// cannot be read decides the error.
Result<Backlink> backlink_from_row(const db::Stmt& row) {
  Backlink b;
  PALVIN_TRY(b.id, int_column(row, 0, "id"));
  PALVIN_TRY(b.target_id, int_column(row, 1, "target_id"));
  PALVIN_TRY(b.source_url, text_column(row, 2, "source_url"));
  PALVIN_TRY(std::string status, text_column(row, 3, "status"));
  b.status = backlink_status_from_stored(status);
  PALVIN_TRY(b.anchor_text, opt_text_column(row, 4, "anchor_text"));
  PALVIN_TRY(b.rel, opt_text_column(row, 5, "rel"));
  // NULL leaves http_status empty. The range check comes before the narrowing cast, which would
  // otherwise turn 65536 into 0 and -1 into 65535.
  if (!row.is_null(6)) {
    PALVIN_TRY(std::int64_t code, int_column(row, 6, "http_status"));
    if (code < 0 || code > 65535) return AppError::database(fmt::format("http_status {} is out of range", code));
    b.http_status = static_cast<std::uint16_t>(code);
  }
  PALVIN_TRY(b.detail, opt_text_column(row, 7, "detail"));
  PALVIN_TRY(std::string origin, text_column(row, 8, "origin"));
  b.origin = backlink_origin_from_stored(origin);
  PALVIN_TRY(b.checked_at, text_column(row, 9, "checked_at"));
  return b;
}

void write_backlink(JsonWriter& w, const Backlink& b) {
  w.begin_object();
  w.key("id").int64(b.id);
  w.key("target_id").int64(b.target_id);
  w.key("source_url").string(b.source_url);
  w.key("status").string(variant_name(b.status));
  w.key("anchor_text").opt_string(b.anchor_text);
  w.key("rel").opt_string(b.rel);
  // An absent status is written as an explicit null, so the key is always present.
  w.key("http_status");
  if (b.http_status) {
    w.uint64(*b.http_status);
  } else {
    w.null();
  }
  w.key("detail").opt_string(b.detail);
  w.key("origin").string(variant_name(b.origin));
  w.key("checked_at").string(b.checked_at);
  w.end_object();
}

std::string backlink_json(const Backlink& b) {
  JsonWriter w;
  write_backlink(w, b);
  return w.take();
}

std::string backlinks_json(const std::vector<Backlink>& list) {
  JsonWriter w;
  w.begin_array();
  for (const auto& b : list) write_backlink(w, b);
  w.end_array();
  return w.take();
}

// checked_at comes from datetime('now'), whose YYYY-MM-DD HH:MM:SS text sorts in time order. Rows
// checked in the same second fall back to the higher id first.
Result<std::vector<Backlink>> list_backlinks(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  PALVIN_TRY(auto stmt, guard->prepare(fmt::format("SELECT {} FROM backlinks WHERE target_id = ?1 "
                                                   "ORDER BY checked_at DESC, id DESC",
                                                   kBacklinkColumns)));
  stmt.bind(1, target_id);
  std::vector<Backlink> out;
  for (;;) {
    PALVIN_TRY(bool row, stmt.step());
    if (!row) break;
    PALVIN_TRY(Backlink b, backlink_from_row(stmt));
    out.push_back(std::move(b));
  }
  return out;
}

// For Discovered, the SQL adds the origin column, the literal 'discovered' and origin =
// 'discovered' in the update. For Manual, the origin column is neither inserted nor touched on
// conflict. ON CONFLICT(target_id, source_url) needs a unique index on those two columns, and a
// later check of the same source replaces every verdict field and checked_at in place.
Status upsert_backlink(db::Connection& conn, std::int64_t target_id, std::string_view source,
                       const SourceInspection& verdict, BacklinkOrigin origin) {
  const bool discovered = origin == BacklinkOrigin::Discovered;
  PALVIN_TRY(auto stmt, conn.prepare(fmt::format(
                            "INSERT INTO backlinks (target_id, source_url, status, anchor_text, rel, "
                            "http_status, detail{}, checked_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7{}, datetime('now')) "
                            "ON CONFLICT(target_id, source_url) DO UPDATE SET status = excluded.status, "
                            "anchor_text = excluded.anchor_text, rel = excluded.rel, "
                            "http_status = excluded.http_status, detail = excluded.detail, {}"
                            "checked_at = excluded.checked_at",
                            discovered ? ", origin" : "", discovered ? ", 'discovered'" : "",
                            discovered ? "origin = 'discovered', " : "")));
  stmt.bind(1, target_id).bind(2, source).bind(3, stored_text(verdict.status));
  stmt.bind(4, verdict.anchor_text).bind(5, verdict.rel);
  // The status is widened to int64 for binding; without a status, ?6 is bound to NULL.
  if (verdict.http_status) {
    stmt.bind(6, static_cast<std::int64_t>(*verdict.http_status));
  } else {
    stmt.bind_null(6);
  }
  stmt.bind(7, verdict.detail);
  return stmt.run();
}

}  // namespace palvin::links
