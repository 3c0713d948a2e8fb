// Site list query and its rows.
#include "audit/runs/sites.hpp"

#include "audit/runs/json_optional.hpp"
#include "audit/runs/row_read.hpp"
#include "audit/runs/run_reads.hpp"
#include "audit/runs/wire_narrowing.hpp"
#include "core/json_write.hpp"
#include "url/url.hpp"

namespace palvin::audit {
namespace {

// One row per target: COUNT(r.id) counts all its runs and is 0 when there are none, since the left
// join leaves r.id NULL; latest is the run with the highest id, with every latest column NULL when
// the target has no run; grouping also on latest.id keeps one row per target.
constexpr const char* kSiteQuery =
    "SELECT t.id, t.root_url, t.created_at, COUNT(r.id), latest.id, latest.status, latest.local_applicable, "
    "latest.score_seo, latest.score_geo, latest.score_generative, latest.score_aeo, latest.score_overall, "
    "latest.created_at "
    "FROM targets t "
    "LEFT JOIN runs r ON r.target_id = t.id "
    "LEFT JOIN runs latest ON latest.id = (SELECT id FROM runs WHERE target_id = t.id ORDER BY id DESC LIMIT 1) "
    "GROUP BY t.id, latest.id "
    "ORDER BY COALESCE(latest.created_at, t.created_at) DESC";

}  // namespace

// An unparsable string or one without a host, such as "not a url", is returned as it stands.
std::string site_hostname(const std::string& root_url) {
  auto u = url::parse(root_url);
  if (!u || !u->has_host()) return root_url;
  return std::string(u->hostname());
}

// The column indexes must follow the SELECT order; read errors are gathered by the reader and
// checked once before any value is used.
Result<Site> map_site_row(const db::Stmt& stmt) {
  RowReader r(stmt);
  Site s;
  s.root_url = r.text(1);
  auto status = r.opt_text(5);
  auto local = r.opt_i64(6);
  auto seo = r.opt_i64(7);
  auto geo = r.opt_i64(8);
  auto generative = r.opt_i64(9);
  auto aeo = r.opt_i64(10);
  auto overall = r.opt_i64(11);
  s.id = r.i64(0);
  std::int64_t count = r.i64(3);
  s.created_at = r.text(2);
  s.latest_run_id = r.opt_i64(4);
  s.last_audited_at = r.opt_text(12);
  if (!r.ok()) return r.error();
  s.hostname = site_hostname(s.root_url);
  if (status) s.latest_status = parse_run_status(*status);
  // A NULL local_applicable is read as false.
  s.latest_scores = build_run_scores(seo, geo, generative, aeo, overall, local.value_or(0) != 0);
  // The run count is clamped into 32 bits, so a negative value reads as 0.
  s.audit_count = clamp_u32(count);
  return s;
}

Result<std::vector<Site>> read_sites(db::DbState& db) {
  auto guard = db.read();
  PALVIN_TRY(auto stmt, guard->prepare(kSiteQuery));
  std::vector<Site> sites;
  for (;;) {
    auto row = stmt.step();
    // A failing step returns the rows read so far, so this function does not return an error once
    // the statement is prepared.
    if (!row.ok() || !*row) break;  // a failing step ends the list
    auto site = map_site_row(stmt);
    // A row that fails to map is skipped and the rest of the list is kept.
    if (site.ok()) sites.push_back(std::move(site).value());
  }
  return sites;
}

std::string sites_json(const std::vector<Site>& sites) {
  JsonWriter w;
  w.begin_array();
  for (const auto& s : sites) {
    w.begin_object();
    w.key("id").int64(s.id);
    w.key("root_url").string(s.root_url);
    w.key("hostname").string(s.hostname);
    w.key("created_at").string(s.created_at);
    w.key("audit_count").uint64(s.audit_count);
    w.key("latest_run_id").opt_int64(s.latest_run_id);
    // Optional values are written through their helpers, which handle the absent case.
    w.key("latest_status");
    write_optional(w, s.latest_status, write_run_status);
    w.key("latest_scores");
    write_optional(w, s.latest_scores, write_scores_json);
    w.key("last_audited_at").opt_string(s.last_audited_at);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace palvin::audit
