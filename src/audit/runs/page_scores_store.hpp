// Writing one scored page's pillars and sub-scores to table page_scores.
#pragma once

#include <cstdint>
#include <string_view>

#include "audit/page/scoring.hpp"
#include "core/result.hpp"
#include "db/db_state.hpp"
#include "db/sqlite.hpp"

namespace palvin::audit {

// One INSERT of the page's 18 score columns (absent values as NULL), inside the caller's
// transaction. A failed statement is the Database error with the database's text.
Status insert_page_scores(db::WriteGuard& guard, std::int64_t page_id, const Scores& scores,
                          const PageBreakdown& breakdown);

// The statement behind insert_page_scores, for a caller that stores many pages and
// prepares it once.
extern const std::string_view kInsertPageScoresSql;
// Binds and runs a statement prepared from kInsertPageScoresSql, and resets it for reuse.
Status insert_page_scores(db::Stmt& prepared, std::int64_t page_id, const Scores& scores,
                          const PageBreakdown& breakdown);

}  // namespace palvin::audit
