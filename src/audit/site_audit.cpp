// Site audit flow. Site crawls are not part of this version yet: a started crawl fails
// with a clear cause that the run's status shows.
#include "audit/site_audit.hpp"

namespace palvin::audit {

Status run_site_audit(const AuditContext&, const url::Url&, std::int64_t, std::uint32_t, bool) {
  return AppError::crawl("Site crawls are not available in this version.");
}

}  // namespace palvin::audit
