// Backlink records: the status and origin of a stored backlink, the stored row and its
// JSON, the verdict on one source page, and the list of a site's backlinks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"

namespace palvin::links {

enum class BacklinkStatus { Live, Nofollow, Missing, Unreachable };
enum class BacklinkOrigin { Manual, Discovered };

// "live", "nofollow", "missing", "unreachable".
std::string_view stored_text(BacklinkStatus status);
// "Live", "Nofollow", "Missing", "Unreachable".
std::string_view variant_name(BacklinkStatus status);
// Exactly "live", "nofollow" or "missing" give those; any other text gives Unreachable.
BacklinkStatus backlink_status_from_stored(std::string_view text);
std::string_view stored_text(BacklinkOrigin origin);
std::string_view variant_name(BacklinkOrigin origin);
// Exactly "discovered" gives Discovered; any other text Manual.
BacklinkOrigin backlink_origin_from_stored(std::string_view text);

// The verdict on one source page.
struct SourceInspection {
  BacklinkStatus status = BacklinkStatus::Missing;
  std::optional<std::string> anchor_text;
  std::optional<std::string> rel;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> detail;

  bool operator==(const SourceInspection&) const = default;
};

// One row of `backlinks`.
struct Backlink {
  std::int64_t id = 0;
  std::int64_t target_id = 0;
  std::string source_url;
  BacklinkStatus status = BacklinkStatus::Unreachable;
  std::optional<std::string> anchor_text;
  std::optional<std::string> rel;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> detail;
  BacklinkOrigin origin = BacklinkOrigin::Manual;
  std::string checked_at;
};

// The columns backlink_from_row reads, in its order.
inline constexpr std::string_view kBacklinkColumns =
    "id, target_id, source_url, status, anchor_text, rel, http_status, detail, origin, checked_at";

// A row of kBacklinkColumns; the database error of a column that cannot be read as its
// type (an HTTP status outside 0..65535 included).
Result<Backlink> backlink_from_row(const db::Stmt& row);

void write_backlink(JsonWriter& w, const Backlink& b);
std::string backlink_json(const Backlink& b);
std::string backlinks_json(const std::vector<Backlink>& list);

// The site's backlinks, newest check first; a row that cannot be read, or a failure while
// stepping, is a Database error (never a shortened list).
Result<std::vector<Backlink>> list_backlinks(db::DbState& db, std::int64_t target_id);

// Stores the verdict on `source` as the site's backlink row (one per site and source URL),
// checked now, on a connection whose lock the caller holds. A Discovered write marks the row
// discovered; a Manual one leaves the origin of an existing row as it was.
Status upsert_backlink(db::Connection& conn, std::int64_t target_id, std::string_view source,
                       const SourceInspection& verdict, BacklinkOrigin origin);

}  // namespace palvin::links
