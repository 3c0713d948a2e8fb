// The site crawl: robots.txt and sitemaps first, then paced batches of parallel page tasks
// over a primary (links) and a secondary (sitemap seeds) queue until the budget is used.
#include "crawler/site.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "crawler/crawl_url.hpp"
#include "crawler/host_gate.hpp"
#include "crawler/robots.hpp"
#include "crawler/sitemap.hpp"
#include "db/statuses.hpp"
#include "url/site.hpp"

namespace palvin::crawler {

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::crawler::site";

struct Bounds {
  std::uint32_t budget;
  std::uint32_t parallel;
  double rate;
};

Bounds bounds_of(const SiteCrawlConfig& config) {
  Bounds b{};
  b.budget = std::clamp<std::uint32_t>(config.max_pages, 1, kMaxCrawlPages);
  b.parallel = std::clamp<std::uint32_t>(config.concurrency, 1, kMaxCrawlConcurrency);
  float rate = config.rate_limit_rps;
  if (!(rate >= kMinCrawlRate)) rate = kMinCrawlRate;  // NaN too
  if (rate > kMaxCrawlRate) rate = kMaxCrawlRate;
  b.rate = rate;
  return b;
}

class Crawl {
 public:
  Crawl(const SiteCrawlConfig& config, const CrawlEnv& env)
      : config_(config),
        env_(env),
        bounds_(bounds_of(config)),
        frontier_(html::kMaxLinkUrlBytes),
        gate_(host_rules()) {}

  CrawlOutcome run() {
    robots_ = fetch_robots_rules(env_.get_document, config_.start_url, config_.user_agent);
    SitemapScan scan = scan_sitemaps(env_.get_document, config_.start_url, robots_.sitemaps);
    out_.sitemap_found = scan.sitemap_found;
    out_.sitemap_robots_declared = scan.sitemap_robots_declared;
    out_.sitemap_limited = scan.sitemap_limited;
    out_.sitemap_urls = std::move(scan.page_urls);

    seed();
    CrawlPolicy<CrawledPage> policy;
    policy.more = [this] { return out_.pages.size() < bounds_.budget; };
    policy.collect = [this]() -> Result<std::vector<FrontierEntry>> { return fill_batch(); };
    policy.task = [this](const FrontierEntry& entry, const CancelToken& cancel) {
      return fetch_site_page(env_.fetch_page, entry, &cancel, &env_.before_parse, &env_.parse_cpu_limit);
    };
    // A batch's pages are taken in its entry order, so that the links they queue (and so
    // every page's depth and which pages fit the budget) do not depend on fetch timing.
    policy.taken = [this](CrawledPage&& page) -> Status {
      collect(std::move(page));
      return {};
    };
    policy.task_failed = [](std::string_view failure) {
      PALVIN_LOG_WARN(kLogTarget, "site crawl task failed: {}", failure);
    };
    policy.after_batch = [this]() -> Status {
      batch_fetches_.release();
      report_progress();
      return {};
    };
    EngineEnv engine;
    engine.cancel = env_.cancel;
    engine.now = env_.now;
    engine.sleep = env_.sleep;
    engine.run_tasks = env_.run_tasks;
    engine.threads = bounds_.parallel;
    const auto end = run_engine(frontier_, Pacing{bounds_.rate, {}}, engine, policy);
    // The policy's steps cannot fail, so the engine ends only by exhaustion or cancellation.
    out_.cancelled = !end.ok() || *end == EngineEnd::Cancelled;
    return finish(!out_.cancelled && !frontier_.empty());
  }

 private:
  HostRules host_rules() {
    HostRules rules;
    if (config_.respect_robots_txt) {
      rules.robots = [this](const url::Url&) { return robots_; };
    }
    return rules;
  }

  void seed() {
    if (auto start = normalize_crawl_url(config_.start_url, config_.start_url)) {
      const bool listed = out_.sitemap_urls.count(std::string(start->href())) > 0;
      frontier_.push(std::move(*start), 0, listed);
    }
    std::vector<std::string> listed(out_.sitemap_urls.begin(), out_.sitemap_urls.end());
    std::sort(listed.begin(), listed.end());
    const std::size_t examined = std::min<std::size_t>(listed.size(), std::size_t{2} * bounds_.budget);
    for (std::size_t i = 0; i < examined; ++i) {
      auto parsed = url::parse(listed[i]);
      if (!parsed) continue;
      auto page = normalize_crawl_url(std::move(*parsed), config_.start_url);
      if (page) frontier_.push(std::move(*page), 0, true, Frontier::Queue::Secondary);
    }
  }

  // Takes entries into the batch; robots-blocked ones become records at once.
  std::vector<FrontierEntry> fill_batch() {
    const std::size_t limit =
        std::min<std::size_t>(bounds_.budget - out_.pages.size(), bounds_.parallel);
    std::vector<FrontierEntry> batch;
    gate_.begin_batch();
    if (env_.shared_fetches != nullptr) batch_fetches_ = SharedBudget::Share(*env_.shared_fetches);
    while (batch.size() + out_.pages.size() < bounds_.budget) {
      if (env_.cancel.cancelled()) break;
      if (!borrow_fetch(batch.size())) break;
      auto entry = frontier_.take();
      if (!entry) break;
      if (gate_.admit(entry->url) == Admission::Robots) {
        CrawledPage blocked(*entry);
        blocked.fetch_error = std::string(kRobotsBlockedText);
        if (env_.on_record) env_.on_record(blocked);
        out_.pages.push_back(std::move(blocked));
        continue;
      }
      batch.push_back(std::move(*entry));
      if (batch.size() >= limit) break;
    }
    // A fetch borrowed for an entry that did not come goes back at once.
    if (!batch.empty() && batch_fetches_.held() > batch.size() - 1) batch_fetches_.give_back(1);
    return batch;
  }

  void collect(CrawledPage page) {
    if (page.final_url && !url::same_site(*page.final_url, config_.start_url)) {
      page.document.reset();
      page.fetch_error = std::string(kOffSiteRedirectText);
    }
    if (page.document) {
      const std::size_t bound = std::size_t{4} * bounds_.budget;
      for (const auto& link : page.document->internal_links) {
        if (frontier_.size() + out_.pages.size() >= bound) break;
        auto target = normalize_crawl_url(link, config_.start_url);
        if (!target) continue;
        const bool listed = out_.sitemap_urls.count(std::string(target->href())) > 0;
        frontier_.push(std::move(*target), page.depth + 1, listed);
      }
    }
    if (env_.on_record) env_.on_record(page);
    out_.pages.push_back(std::move(page));
  }

  // At the end of each batch: the progress text is written when it changed and the last
  // write is at least kProgressInterval old; a change held back is written at a later batch
  // end or when the crawl ends.
  void report_progress() {
    const std::uint64_t queued = frontier_.size() + out_.pages.size();
    const std::uint32_t total = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(queued, bounds_.budget)));
    progress_ = db::run_progress_text(db::RunState::Crawling, static_cast<std::uint32_t>(out_.pages.size()), total);
    if (progress_ == written_) return;
    const Clock::time_point now = env_.now();
    if (last_write_ && now - *last_write_ < kProgressInterval) return;
    write_progress(now);
  }

  void write_progress(Clock::time_point now) {
    (void)env_.set_status(progress_);
    written_ = progress_;
    last_write_ = now;
  }

  CrawlOutcome finish(bool budget_reached) {
    if (!out_.cancelled && progress_ != written_) write_progress(env_.now());
    out_.crawl_budget_reached = budget_reached;
    return std::move(out_);
  }

  const SiteCrawlConfig& config_;
  const CrawlEnv& env_;
  const Bounds bounds_;
  // Whether a batch of `tasks` tasks may take one more: its first task is the crawl's own,
  // every further one borrows a fetch of the shared budget, held until the batch ends (and
  // given back at the latest when the crawl goes).
  bool borrow_fetch(std::size_t tasks) {
    if (env_.shared_fetches == nullptr || tasks == 0) return true;
    return batch_fetches_.held() >= tasks || batch_fetches_.take(1);
  }

  SharedBudget::Share batch_fetches_;
  RobotsRules robots_;
  Frontier frontier_;
  HostGate gate_;
  CrawlOutcome out_;
  std::string progress_;  // the latest progress text
  std::string written_;   // the progress text last written
  std::optional<Clock::time_point> last_write_;
};

}  // namespace

CrawlOutcome crawl_site(const SiteCrawlConfig& config, const CrawlEnv& env) {
  return Crawl(config, env).run();
}

}  // namespace palvin::crawler
