// The site audit flow: crawl a site from its root within a page budget, analyse and store it.
#pragma once

#include <cstdint>

#include "audit/audit_context.hpp"
#include "core/result.hpp"
#include "url/url.hpp"

namespace palvin::audit {

// Runs the site audit of `run_id` from `start_url` (the site root). Returns without error
// when the run was cancelled; any other failure is returned for the task to record.
Status run_site_audit(const AuditContext& ctx, const url::Url& start_url, std::int64_t run_id,
                      std::uint32_t max_pages, bool local_applicable);

}  // namespace palvin::audit
