// The site audit flow: crawl a site from its root within a page budget, analyse the pages
// and store the whole run in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/runs/audit_context.hpp"
#include "audit/site/site_analysis.hpp"
#include "core/result.hpp"
#include "crawler/cancel.hpp"
#include "settings/settings.hpp"
#include "url/url.hpp"

namespace palvin::audit {

inline constexpr std::uint32_t kMinSitePages = 5;
inline constexpr std::uint32_t kMaxSitePages = 1000;
inline constexpr std::string_view kNoAuditablePages = "The site crawl did not produce any auditable pages.";

// The page budget: the requested budget and the settings' max_pages, each raised to 5,
// the smaller of the two, at most 1,000.
std::uint32_t site_page_budget(std::uint32_t requested, std::uint32_t settings_max_pages);

// Runs the site audit of `run_id` from `start_url` (the site root). Returns without error
// when the run was cancelled (nothing is stored then); any other failure is returned for
// the task to record.
Status run_site_audit(const AuditContext& ctx, const url::Url& start_url, std::int64_t run_id,
                      std::uint32_t max_pages, bool local_applicable);

// The failure text of a crawl in which no page was analysed: kNoAuditablePages, then a
// space and the start page's reason when it has one (its fetch error, or its HTTP status
// of 400 or more).
std::string no_auditable_pages_message(const std::vector<SitePage>& pages, const url::Url& start_url);

// The part of the flow after the crawl: the cancellation check, the refusal of a crawl
// without page records or without any analysed page, the analysis with its status texts,
// the second check and the storage. Returns without error, storing nothing, when the run
// is found cancelled or `cancel` is set (a cancel or a quit) before the analysis or before
// the storage.
Status analyze_and_store_site(db::DbState& db, std::int64_t run_id, const url::Url& start_url,
                              const SiteCrawl& crawl, const Settings& settings, bool local_applicable,
                              const crawler::CancelToken& cancel);

}  // namespace palvin::audit
