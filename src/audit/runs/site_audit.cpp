// The site audit flow from settings and budget through the crawl to the stored run.
#include "audit/runs/site_audit.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "audit/page/evidence.hpp"
#include "audit/site/page_condense.hpp"
#include "audit/runs/run_record.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "audit/runs/site_store.hpp"
#include "settings/governor.hpp"
#include "audit/runs/crawl_run.hpp"
#include "crawler/crawl_env.hpp"

namespace palvin::audit {

// Each input is first raised to kMinSitePages and the smaller of the two is then capped at
// kMaxSitePages: requested 3 with settings 50 gives min(5, 50) = 5; requested 2000 with settings
// 3000 gives 2000, capped to 1000; 0 and 0 give 5.
std::uint32_t site_page_budget(std::uint32_t requested, std::uint32_t settings_max_pages) {
  const std::uint32_t budget =
      std::min(std::max(requested, kMinSitePages), std::max(settings_max_pages, kMinSitePages));
  return std::min(budget, kMaxSitePages);
}

// Only the first page whose requested URL matches the start URL's crawl key is consulted; a fetch
// error wins over the status, and a status under 400 or none adds nothing, leaving the bare
// message.
std::string no_auditable_pages_message(const std::vector<SitePage>& pages, const url::Url& start_url) {
  std::string message(kNoAuditablePages);
  // The start URL is keyed against itself so the comparison uses the same form the crawl gave each
  // page's requested URL.
  const auto start_key = crawl_url_key(start_url, start_url);
  if (!start_key) return message;
  for (const SitePage& p : pages) {
    // Matching on the requested URL rather than the final one lets a start page that redirected
    // still be found.
    if (p.requested_url.href() != *start_key) continue;
    if (p.fetch_error) {
      message += " " + *p.fetch_error;
    } else if (p.status && *p.status >= 400) {
      message += fmt::format(" HTTP request failed with status {}.", *p.status);
    }
    // The search stops at the first match even when it contributed no reason.
    break;
  }
  return message;
}

Status analyze_and_store_site(db::DbState& db, std::int64_t run_id, const url::Url& start_url,
                              const SiteCrawl& crawl, const Settings& settings, bool local_applicable,
                              const crawler::CancelToken& cancel) {
  // The stored status catches a cancel recorded in the database, and the token catches one not yet
  // stored or a quit; either way nothing is written.
  PALVIN_TRY(bool cancelled, is_run_cancelled(db, run_id));
  if (cancelled || cancel.cancelled()) return {};
  // An empty page list fails with the bare message before the analysed-page check, which would
  // otherwise look up the start page among no pages.
  if (crawl.pages.empty()) return AppError::crawl(std::string(kNoAuditablePages));
  // Without one analysed page there is nothing to score: the run fails rather than store
  // scores of 0 as a complete audit.
  if (std::none_of(crawl.pages.begin(), crawl.pages.end(), [](const SitePage& p) { return p.analysed(); })) {
    return AppError::crawl(no_auditable_pages_message(crawl.pages, start_url));
  }

  const std::size_t n = crawl.pages.size();
  // n counts every page, analysed or not; analyze_site reports no progress of its own, so the
  // status jumps from 0 of n to n of n around it.
  PALVIN_TRY_STATUS(set_run_status(db, run_id, analyzing_status(0, n)));
  const SiteAnalysis analysis = analyze_site(run_id, start_url, crawl, settings.scoring, local_applicable);
  PALVIN_TRY_STATUS(set_run_status(db, run_id, analyzing_status(n, n)));
  PALVIN_TRY_STATUS(set_run_status(db, run_id, "scoring"));

  // The second check means a cancel that arrives during the analysis still stores nothing.
  PALVIN_TRY(bool cancelled_late, is_run_cancelled(db, run_id));
  if (cancelled_late || cancel.cancelled()) return {};
  // The evidence is serialised before the store, so a serialisation failure returns before any row
  // is written.
  PALVIN_TRY(std::string evidence, run_evidence_json(analysis.evidence));
  return store_site_crawl(db, run_id, crawl.pages, crawl.links, analysis, settings.scoring, local_applicable,
                          evidence);
}

Status run_site_audit(const AuditContext& ctx, const url::Url& start_url, std::int64_t run_id,
                      std::uint32_t max_pages, bool local_applicable) {
  // Settings are read once, so changes made during the crawl do not affect this run.
  PALVIN_TRY(Settings settings, load_settings(ctx.db));
  const std::uint32_t budget = site_page_budget(max_pages, settings.crawl.max_pages);
  // The first crawl status shows 0 pages of the computed budget, not of the requested count.
  PALVIN_TRY_STATUS(set_run_status(ctx.db, run_id, crawling_status(0, budget)));

  // The run's cancel token also ends the client's requests in flight; a run that starts on
  // a public address is fenced into public addresses for all its fetches.
  const crawler::CancelToken cancel = ctx.live_runs.token(run_id);
  // Resolving the fence can end through the token, so a cancel is checked both on the token and on
  // the undecided result's own flag; either returns without error.
  auto fence = crawler::run_fence(start_url, ctx.services, cancel);
  if (cancel.cancelled()) return {};
  if (auto* undecided = std::get_if<crawler::FenceUndecided>(&fence)) {
    if (undecided->cancelled) return {};
    return AppError::crawl(std::move(undecided->text));
  }
  // std::get throws if the variant holds any other alternative; the undecided one has already
  // returned above.
  auto client = crawler::run_http_client(settings.crawl.user_agent, std::move(std::get<crawler::RunFence>(fence)),
                                         ctx.services, cancel);
  if (!client.ok()) return AppError::crawl(client.error().text());

  // One governor snapshot sizes the crawl, unless the service configuration fixes it.
  const std::uint32_t concurrency =
      ctx.services.crawl_concurrency.value_or(governor_snapshot(ctx.services).crawl_concurrency);
  // A concurrency fixed in the service configuration wins; otherwise one governor snapshot is read
  // here and kept for the whole crawl.
  crawler::SiteCrawlConfig config{start_url,
                                  settings.crawl.user_agent,
                                  concurrency,
                                  budget,
                                  settings.crawl.rate_limit_rps,
                                  settings.crawl.respect_robots_txt};
  crawler::CrawlEnv env = run_crawl_env(*client, ctx.db, run_id, ctx.services, cancel);
  PageCondenser condenser(local_applicable, ctx.live_runs.run_link_table());
  // The condenser is captured by reference and is fed each page as the crawl records it;
  // crawl_site returns before the condenser goes out of scope.
  env.on_record = [&condenser](crawler::CrawledPage& page) { condenser(page); };
  // The fetch budget belongs to the live runs, so it is shared with other runs rather than owned
  // by this one.
  env.shared_fetches = &ctx.live_runs.fetch_budget();
  crawler::CrawlOutcome outcome = crawler::crawl_site(config, env);
  // A cancelled crawl drops whatever the condenser has gathered and stores nothing.
  if (outcome.cancelled) return {};

  // finish consumes the outcome, so it is moved in and not used again.
  const SiteCrawl crawl = condenser.finish(std::move(outcome));
  return analyze_and_store_site(ctx.db, run_id, start_url, crawl, settings, local_applicable, cancel);
}

}  // namespace palvin::audit
