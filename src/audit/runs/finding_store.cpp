// Binding a finding to the findings INSERT.
#include "audit/runs/finding_store.hpp"

namespace palvin::audit {

db::Stmt& bind_finding(db::Stmt& stmt, std::int64_t run_id, std::int64_t page_id, const Finding& f) {
  // The parameter order follows the column list of kInsertFindingSql; category and severity are
  // stored as their names rather than as numeric values.
  return stmt.bind(1, run_id)
      .bind(2, page_id)
      .bind(3, category_name(f.category))
      .bind(4, severity_name(f.severity))
      .bind(5, f.code)
      .bind(6, f.title)
      .bind(7, f.detail)
      .bind(8, f.recommendation)
      .bind(9, f.evidence);
}

}  // namespace palvin::audit
