/*
 * Checks the database that open_database builds in a data folder: a first start creates the
 * folder, the file, fourteen tables in a fixed order, eight idx_ indexes, WAL journaling and
 * enforced foreign keys. An older file gains the missing columns, with their defaults filled into
 * existing rows and the new columns placed after the old ones. A column whose name differs only in
 * case from a migrated one stops start-up. Every start marks runs and backlink discoveries left
 * active as failed and leaves ended ones alone.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using palvin::testing::TempDir;

namespace {

// Collects column 0 as text from every row; the dereferenced step() result is true while a row is
// ready, so the loop ends with the result.
std::vector<std::string> strings(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.ok()) << sql;
  std::vector<std::string> out;
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

std::string one(db::Connection& c, const std::string& sql) {
  auto v = strings(c, sql);
  return v.empty() ? "<none>" : v[0];
}

// integrity_check answers with a single row ok for a sound file, and foreign_key_check returns one
// row per violating row, so an empty result means no dangling reference.
void expect_integrity(db::Connection& c) {
  EXPECT_EQ(one(c, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(strings(c, "PRAGMA foreign_key_check").empty());
}

}  // namespace

TEST(Schema, FirstStartCreatesFolderFileTablesAndIndexes) {
  TempDir tmp;
  auto dir = tmp.path() / "nested" / "data";
  auto state = db::open_database(dir);
  ASSERT_TRUE(state.ok()) << state.error().display();
  EXPECT_TRUE(std::filesystem::exists(dir / "palvin_audit.db"));
  auto g = (*state)->lock();
  auto& c = g.conn();
  // ORDER BY rowid lists tables in creation order, so this pins the order the schema creates them
  // in, not just the set.
  auto tables = strings(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
  EXPECT_EQ(tables, (std::vector<std::string>{"clients", "targets", "runs", "pages", "page_scores", "findings",
                                              "models", "checkpoints", "settings", "backlinks", "page_links",
                                              "run_evidence", "backlink_discoveries", "backlink_frontier"}));
  // Only names with the idx_ prefix count; SQLite names the automatic indexes for UNIQUE and
  // primary keys sqlite_autoindex_, so they are left out.
  auto idx = strings(c, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY rowid");
  EXPECT_EQ(idx.size(), 8u);
  EXPECT_EQ(one(c, "PRAGMA journal_mode"), "wal");
  // foreign_keys is a per-connection setting, so 1 here shows the writer connection switched it
  // on.
  EXPECT_EQ(one(c, "PRAGMA foreign_keys"), "1");
  expect_integrity(c);
}

TEST(Schema, ForeignKeysAreEnforced) {
  TempDir tmp;
  auto state = db::open_database(tmp.path());
  ASSERT_TRUE(state.ok());
  auto g = (*state)->lock();
  auto st = g.conn().exec("INSERT INTO runs (target_id, mode) VALUES (999, '\"SingleUrl\"')");
  ASSERT_FALSE(st.ok());
  // SQLite words the rejected insert as a FOREIGN KEY constraint failure, since no target 999
  // exists.
  EXPECT_NE(st.error().text().find("FOREIGN KEY"), std::string::npos) << st.error().text();
}

TEST(Schema, MigratesAnOlderDatabase) {
  TempDir tmp;
  {
    // Opened directly, without open_database, so no schema or migration runs; the block closes
    // this connection before the folder is opened properly.
    auto c = db::Connection::open(tmp.path() / "palvin_audit.db");
    ASSERT_TRUE(c.ok());
    // An older layout without the migrated columns.
    ASSERT_TRUE(c->exec("CREATE TABLE targets (id INTEGER PRIMARY KEY, client_id INTEGER, root_url TEXT NOT NULL UNIQUE, "
                        "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                        "CREATE TABLE runs (id INTEGER PRIMARY KEY, target_id INTEGER NOT NULL, mode TEXT NOT NULL, "
                        "status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL DEFAULT (datetime('now')), "
                        "completed_at TEXT, score_seo INTEGER, score_geo INTEGER, score_aeo INTEGER, score_overall INTEGER);"
                        "CREATE TABLE pages (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, url TEXT NOT NULL, "
                        "status_code INTEGER, fetch_error TEXT, crawled_at TEXT NOT NULL DEFAULT (datetime('now')));"
                        "INSERT INTO targets (root_url) VALUES ('https://a.test/');"
                        "INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'done');"
                        "INSERT INTO pages (run_id, url, status_code) VALUES (1, 'https://a.test/', 200);")
                    .ok());
  }
  auto state = db::open_database(tmp.path());
  ASSERT_TRUE(state.ok()) << state.error().display();
  auto g = (*state)->lock();
  auto& c = g.conn();
  // The existing page row takes the added columns' defaults: internal_authority 0.0, in_sitemap 0,
  // indexable 1 and a NULL requested_url, shown as null through coalesce.
  EXPECT_EQ(one(c, "SELECT internal_authority || '|' || in_sitemap || '|' || indexable || '|' || "
                   "coalesce(requested_url,'null') FROM pages"),
            "0.0|0|1|null");
  // The old run gets local_applicable 1 and a NULL score_generative.
  EXPECT_EQ(one(c, "SELECT local_applicable || '|' || coalesce(score_generative, 'null') FROM runs"), "1|null");
  // The added columns stand after the old ones.
  auto cols = strings(c, "SELECT name FROM pragma_table_info('runs')");
  EXPECT_EQ(cols.back(), "score_generative");
  expect_integrity(c);
}

TEST(Schema, ColumnNameDifferingInCaseStopsStartUp) {
  TempDir tmp;
  {
    auto c = db::Connection::open(tmp.path() / "palvin_audit.db");
    ASSERT_TRUE(c.ok());
    // SQLite compares column names without regard to case, so a migration adding a column that
    // clashes with Origin fails with duplicate column name.
    ASSERT_TRUE(c->exec("CREATE TABLE backlinks (id INTEGER PRIMARY KEY, target_id INTEGER NOT NULL, "
                        "source_url TEXT NOT NULL, status TEXT NOT NULL, anchor_text TEXT, rel TEXT, "
                        "http_status INTEGER, detail TEXT, Origin TEXT, checked_at TEXT)")
                    .ok());
  }
  auto state = db::open_database(tmp.path());
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().text().find("duplicate column name"), std::string::npos) << state.error().text();
}

TEST(Schema, RecoveryMarksOnlyInterruptedWork) {
  TempDir tmp;
  {
    auto state = db::open_database(tmp.path());
    ASSERT_TRUE(state.ok());
    auto g = (*state)->lock();
    // Runs 1 to 4 cover each active status form with no completed_at; runs 5 to 7 have ended with
    // a fixed completed_at. Discoveries 1 and 2 are active, the rest ended.
    ASSERT_TRUE(g.conn()
                    .exec("INSERT INTO targets (root_url) VALUES ('https://a.test/');"
                          "INSERT INTO runs (id, target_id, mode, status, completed_at) VALUES "
                          "(1, 1, 'm', 'pending', NULL), (2, 1, 'm', 'crawling:3:10', NULL), "
                          "(3, 1, 'm', 'analyzing:1:2', NULL), (4, 1, 'm', 'scoring', NULL), "
                          "(5, 1, 'm', 'done', '2020-01-01 00:00:00'), (6, 1, 'm', 'cancelled', '2020-01-01 00:00:00'), "
                          "(7, 1, 'm', 'failed:boom', '2020-01-01 00:00:00');"
                          "INSERT INTO backlink_discoveries (id, target_id, status, max_pages) VALUES "
                          "(1, 1, 'running', 5), (2, 1, 'pending', 5), (3, 1, 'done', 5), (4, 1, 'cancelled', 5), "
                          "(5, 1, 'failed', 5);")
                    .ok());
  }
  // state and g die at the end of each pass, so the second open_database is a fresh start on the
  // already recovered file.
  for (int start = 0; start < 2; ++start) {  // a second start changes nothing more
    auto state = db::open_database(tmp.path());
    ASSERT_TRUE(state.ok());
    auto g = (*state)->lock();
    auto& c = g.conn();
    // (completed_at IS NOT NULL) renders as 1 or 0, so an interrupted run shows it was given an
    // end time.
    auto runs = strings(c, "SELECT id || '|' || status || '|' || (completed_at IS NOT NULL) FROM runs ORDER BY id");
    const std::string failed = "failed:Audit was interrupted before completion.|1";
    EXPECT_EQ(runs, (std::vector<std::string>{"1|" + failed, "2|" + failed, "3|" + failed, "4|" + failed, "5|done|1",
                                              "6|cancelled|1", "7|failed:boom|1"}));
    // Ended runs keep their own completed_at; recovery does not overwrite it.
    EXPECT_EQ(one(c, "SELECT group_concat(completed_at) FROM runs WHERE id >= 5"),
              "2020-01-01 00:00:00,2020-01-01 00:00:00,2020-01-01 00:00:00");
    // A discovery keeps the cause in detail rather than in its status; ended jobs keep an empty
    // detail.
    auto jobs = strings(c, "SELECT id || '|' || status || '|' || coalesce(detail, '') FROM backlink_discoveries ORDER BY id");
    EXPECT_EQ(jobs, (std::vector<std::string>{"1|failed|Discovery was interrupted before completion.",
                                              "2|failed|Discovery was interrupted before completion.", "3|done|",
                                              "4|cancelled|", "5|failed|"}));
    expect_integrity(c);
  }
}

TEST(Schema, UnwritableFolderFails) {
  // No folder can be created under /proc, so open_database has to return an error.
  auto state = db::open_database("/proc/palvin-cannot-exist/x");
  ASSERT_FALSE(state.ok());
}
