// The single-page audit: fetch one page once, audit it and store the run's results.
#pragma once

#include <cstdint>

#include "audit/audit_context.hpp"
#include "core/result.hpp"
#include "url/url.hpp"

namespace palvin::audit {

// Audits `url` (already validated) for run `run_id`. Returns without error when the run
// was cancelled before the analysis; any failure is returned for the task to record.
Status run_single_page_audit(const AuditContext& ctx, std::int64_t run_id, const url::Url& url,
                             bool local_applicable);

}  // namespace palvin::audit
