#include <gtest/gtest.h>

#include "audit/runs/page_scores_store.hpp"
#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

using namespace palvin;
using namespace palvin::audit;

namespace {

// The store of a page's scores writes, so it takes the write guard: a read guard does not compile there.
template <class Guard>
concept StoresPageScores = requires(Guard& g) { insert_page_scores(g, std::int64_t{5}, Scores{}, PageBreakdown{}); };
static_assert(StoresPageScores<db::WriteGuard>);
static_assert(!StoresPageScores<db::ReadGuard>);

class PageScoresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = db::open_database(dir_.path());
    ASSERT_TRUE(st.ok()) << st.error().display();
    state_ = std::move(st).value();
    auto g = state_->lock();
    db::Connection& c = g.conn();
    ASSERT_TRUE(c.exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://a.test/')").ok());
    ASSERT_TRUE(c.exec("INSERT INTO runs (id, target_id, mode) VALUES (1, 1, '\"SingleUrl\"')").ok());
    ASSERT_TRUE(c.exec("INSERT INTO pages (id, run_id, url) VALUES (5, 1, 'https://a.test/')").ok());
    ASSERT_TRUE(c.exec("INSERT INTO pages (id, run_id, url) VALUES (6, 1, 'https://a.test/b')").ok());
  }

  // The stored row flattened: each column's value or "N" for NULL, separated by commas.
  std::string row(std::int64_t page_id) {
    auto g = state_->lock();
    auto st = g.conn().prepare("SELECT * FROM page_scores WHERE page_id = ?1");
    EXPECT_TRUE(st.ok());
    st->bind(1, page_id);
    auto has = st->step();
    if (!has.ok() || !*has) return "no row";
    std::string out;
    int n = sqlite3_column_count(st->raw());
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      out += st->is_null(i) ? "N" : std::to_string(st->int64(i));
    }
    return out;
  }

  palvin::testing::TempDir dir_;
  std::unique_ptr<db::DbState> state_;
};

}  // namespace

TEST_F(PageScoresStore, WritesEighteenColumnsInOrderWithNulls) {
  {
    auto g = state_->lock();
    PageBreakdown full{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(insert_page_scores(g, 5, Scores{81, 82, 83, 84, 85}, full).ok());
    PageBreakdown partial{1, 2, 3, std::nullopt, std::nullopt, std::nullopt, 7, 8, 9,
                          std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(
        insert_page_scores(g, 6, Scores{0, std::nullopt, std::nullopt, 100, 50}, partial).ok());
  }
  EXPECT_EQ(row(5), "5,81,82,83,84,85,1,2,3,4,5,6,7,8,9,10,11,12");
  EXPECT_EQ(row(6), "6,0,N,N,100,50,1,2,3,N,N,N,7,8,9,N,N,N");

  auto g = state_->lock();
  auto check = g.conn().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(check->text(0), "ok");
}

TEST_F(PageScoresStore, FailedStatementIsADatabaseErrorAndWritesNothing) {
  auto g = state_->lock();
  PageBreakdown b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(insert_page_scores(g, 5, Scores{1, 2, 3, 4, 5}, b).ok());
  // A second row for the same page breaks the primary key.
  Status dup = insert_page_scores(g, 5, Scores{9, 9, 9, 9, 9}, b);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind(), AppError::Kind::Database);
  EXPECT_NE(dup.error().text().find("UNIQUE"), std::string::npos) << dup.error().text();
  // A page that does not exist breaks the foreign key.
  Status orphan = insert_page_scores(g, 99, Scores{1, 2, 3, 4, 5}, b);
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().kind(), AppError::Kind::Database);
  auto count = g.conn().prepare("SELECT COUNT(*), MAX(score_seo) FROM page_scores");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 1);
  EXPECT_EQ(count->int64(1), 1);
}
