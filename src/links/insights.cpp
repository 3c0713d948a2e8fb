// Link insights: two aggregate queries over pages and backlinks.
#include "links/insights.hpp"

#include <array>
#include <limits>
#include <optional>

#include "core/json_write.hpp"

namespace palvin::links {

namespace {

// A column as an unsigned 32-bit count: NULL gives `null_value`; anything else that is not
// an integer in range gives nothing.
std::optional<std::uint32_t> u32_column(const db::Stmt& row, int col, std::optional<std::uint32_t> null_value) {
  // NULL is checked first. A SUM over no rows is NULL, and the caller chooses whether that means 0
  // or a failure.
  if (row.is_null(col)) return null_value;
  // A REAL or TEXT value gives nothing instead of being converted.
  if (row.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  const std::int64_t v = row.int64(col);
  // For example, -1 or 4,294,967,296 give nothing.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::array<std::uint32_t, 4>> link_sums(db::ReadAccess& guard, std::int64_t target_id) {
  db::Connection& conn = guard.conn();
  // Sums over the pages of the newest done run. With no pages, or no done run, the subquery
  // matches nothing, and COALESCE turns each SUM into 0 instead of NULL.
  auto stmt = conn.prepare(
      "SELECT COALESCE(SUM(p.internal_links), 0), COALESCE(SUM(p.external_links), 0), "
      "COALESCE(SUM(p.unique_internal_links), 0), COALESCE(SUM(p.unique_external_links), 0) "
      "FROM pages p WHERE p.run_id = (SELECT id FROM runs WHERE target_id = ?1 AND status = 'done' "
      "ORDER BY id DESC LIMIT 1)");
  if (!stmt.ok()) return std::nullopt;
  stmt->bind(1, target_id);
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  std::array<std::uint32_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // With no null value, any non-integer or out-of-range sum fails all four, so the caller keeps
    // zeros for every link value.
    const auto v = u32_column(*stmt, i, std::nullopt);
    if (!v) return std::nullopt;
    out[static_cast<std::size_t>(i)] = *v;
  }
  return out;
}

}  // namespace

Result<LinkInsights> get_link_insights(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  LinkInsights out;
  // A failed link-sum query or an out-of-range sum leaves all four link values at 0, and the
  // backlink query still runs.
  if (const auto sums = link_sums(guard, target_id)) {
    out.internal_links = (*sums)[0];
    out.external_links = (*sums)[1];
    out.unique_internal_links = (*sums)[2];
    out.unique_external_links = (*sums)[3];
  }
  PALVIN_TRY(auto stmt, guard->prepare(
                            "SELECT COUNT(*), SUM(CASE WHEN status = 'live' THEN 1 ELSE 0 END), "
                            "SUM(CASE WHEN status = 'nofollow' THEN 1 ELSE 0 END), "
                            "SUM(CASE WHEN status IN ('missing', 'unreachable') THEN 1 ELSE 0 END) "
                            "FROM backlinks WHERE target_id = ?1"));
  stmt.bind(1, target_id);
  PALVIN_TRY(bool row, stmt.step());
  if (!row) return AppError::database("Query returned no rows");
  // COUNT(*) is never NULL. The three SUMs are NULL when the site has no backlinks, so they take
  // 0.
  const auto total = u32_column(stmt, 0, std::nullopt);
  const auto live = u32_column(stmt, 1, 0);
  const auto nofollow = u32_column(stmt, 2, 0);
  const auto missing = u32_column(stmt, 3, 0);
  // Any count that is not an integer in the uint32 range makes the whole call a database error.
  if (!total || !live || !nofollow || !missing) return AppError::database("backlink count out of range");
  out.backlinks_total = *total;
  out.backlinks_live = *live;
  out.backlinks_nofollow = *nofollow;
  out.backlinks_missing = *missing;
  return out;
}

std::string link_insights_json(const LinkInsights& i) {
  JsonWriter w;
  w.begin_object();
  w.key("internal_links").uint64(i.internal_links);
  w.key("external_links").uint64(i.external_links);
  w.key("unique_internal_links").uint64(i.unique_internal_links);
  w.key("unique_external_links").uint64(i.unique_external_links);
  w.key("backlinks_total").uint64(i.backlinks_total);
  w.key("backlinks_live").uint64(i.backlinks_live);
  w.key("backlinks_nofollow").uint64(i.backlinks_nofollow);
  w.key("backlinks_missing").uint64(i.backlinks_missing);
  w.end_object();
  return w.take();
}

}  // namespace palvin::links
