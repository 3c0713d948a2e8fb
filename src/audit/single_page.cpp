// Single-page audit (the fetcher, extractor and rules it needs are not in this build yet).
#include "audit/single_page.hpp"

namespace palvin::audit {

Status run_single_page_audit(const AuditContext&, std::int64_t, const url::Url&, bool) {
  return AppError::crawl("Single-page audits are not available in this version.");
}

}  // namespace palvin::audit
