// Seeding helpers for audit tests: rows written straight into a real database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {

// A database file with the real schema in a temporary folder, or a borrowed one (a Core's).
class SeedDb {
 public:
  SeedDb() {
    dir_ = std::make_unique<TempDir>();
    auto r = db::open_database(dir_->path());
    if (!r.ok()) throw std::runtime_error(r.error().display());
    owned_ = std::move(r).value();
    state_ = owned_.get();
  }
  explicit SeedDb(db::DbState& borrowed) : state_(&borrowed) {}
  db::DbState& state() { return *state_; }

  // Runs SQL that must succeed.
  void exec(const std::string& sql) {
    auto g = state_->lock();
    auto st = g.conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().text();
  }
  // The first column of the first row as text ("NULL" for SQL NULL, "<none>" without a row).
  std::string text(const std::string& sql) {
    auto g = state_->lock();
    auto stmt = g.conn().prepare(sql);
    if (!stmt.ok()) return "<error " + stmt.error().text() + ">";
    auto row = stmt->step();
    if (!row.ok() || !*row) return "<none>";
    return stmt->is_null(0) ? "NULL" : stmt->text(0);
  }
  std::int64_t target(const std::string& root_url) {
    exec("INSERT INTO targets (root_url) VALUES ('" + root_url + "')");
    return last_id();
  }
  std::int64_t run(std::int64_t target_id, const std::string& status, const std::string& mode = "\"SingleUrl\"",
                   bool local = true) {
    exec("INSERT INTO runs (target_id, mode, status, local_applicable) VALUES (" + std::to_string(target_id) + ", '" +
         mode + "', '" + status + "', " + (local ? "1" : "0") + ")");
    return last_id();
  }
  // A page row; `columns` and `values` list further columns and their SQL literals.
  std::int64_t page(std::int64_t run_id, const std::string& url, const std::string& columns = "",
                    const std::string& values = "") {
    exec("INSERT INTO pages (run_id, url" + (columns.empty() ? "" : ", " + columns) + ") VALUES (" +
         std::to_string(run_id) + ", '" + url + "'" + (values.empty() ? "" : ", " + values) + ")");
    return last_id();
  }
  // A page_scores row with every sub-score 50 and the given pillars (SQL literals).
  void page_scores(std::int64_t page_id, int overall, const std::string& local = "NULL",
                   const std::string& generative = "60") {
    exec("INSERT INTO page_scores (page_id, score_seo, score_local, score_generative, score_aeo, score_overall, "
         "seo_technical, seo_on_page, seo_content, local_nap, local_schema, local_relevance, "
         "generative_extractability, generative_entity_clarity, generative_source_quality, aeo_schema, "
         "aeo_answer_patterns, aeo_entity_coverage) VALUES (" +
         std::to_string(page_id) + ", 70, " + local + ", " + generative + ", 80, " + std::to_string(overall) +
         ", 90, 91, 92, NULL, NULL, NULL, 93, 94, 95, 96, NULL, 97)");
  }
  std::int64_t finding(std::int64_t run_id, std::optional<std::int64_t> page_id, const std::string& severity,
                       const std::string& code, const std::string& category = "Seo") {
    exec("INSERT INTO findings (run_id, page_id, category, severity, code, title, detail, recommendation, evidence) "
         "VALUES (" + std::to_string(run_id) + ", " + (page_id ? std::to_string(*page_id) : "NULL") + ", '" +
         category + "', '" + severity + "', '" + code + "', 'T " + code + "', 'D', 'R', NULL)");
    return last_id();
  }
  std::int64_t last_id() {
    auto g = state_->lock();
    return g.conn().last_insert_rowid();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<db::DbState> owned_;
  db::DbState* state_ = nullptr;
};

}  // namespace palvin::testing
