// Writing findings: the one INSERT statement and the binding of one finding to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "audit/page/finding.hpp"
#include "db/sqlite.hpp"

namespace palvin::audit {

inline constexpr std::string_view kInsertFindingSql =
    "INSERT INTO findings (run_id, page_id, category, severity, code, title, detail, recommendation, evidence) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// Binds ?1 to ?9 of kInsertFindingSql for one finding of a page.
db::Stmt& bind_finding(db::Stmt& stmt, std::int64_t run_id, std::int64_t page_id, const Finding& f);

}  // namespace palvin::audit
