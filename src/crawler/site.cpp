// The site crawl: robots.txt and sitemaps first, then paced batches of parallel page tasks
// over a primary (links) and a secondary (sitemap seeds) queue until the budget is used.
#include "crawler/site.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "crawler/batch_pool.hpp"
#include "crawler/crawl_url.hpp"
#include "crawler/robots.hpp"
#include "crawler/sitemap.hpp"
#include "db/statuses.hpp"
#include "url/site.hpp"

namespace palvin::crawler {

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::crawler::site";

using Clock = std::chrono::steady_clock;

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
      : config_(config), env_(env), bounds_(bounds_of(config)) {}

  CrawlOutcome run() {
    robots_ = fetch_robots_rules(env_.get_document, config_.start_url, config_.user_agent);
    SitemapScan scan = scan_sitemaps(env_.get_document, config_.start_url, robots_.sitemaps);
    out_.sitemap_found = scan.sitemap_found;
    out_.sitemap_robots_declared = scan.sitemap_robots_declared;
    out_.sitemap_limited = scan.sitemap_limited;
    out_.sitemap_urls = std::move(scan.page_urls);

    seed();
    while (out_.pages.size() < bounds_.budget) {
      if (primary_.empty() && secondary_.empty()) return finish(false);
      if (cancelled()) {
        out_.cancelled = true;
        return finish(false);
      }
      const Clock::time_point batch_start = env_.now();
      std::vector<FrontierEntry> batch = fill_batch();
      if (batch.empty()) continue;
      run_batch(batch);
      report_progress();
      pace(batch_start, batch.size());
    }
    return finish(!primary_.empty() || !secondary_.empty());
  }



 private:
  bool cancelled() const {
    const auto r = env_.is_cancelled();
    return r.ok() && *r;
  }

  bool robots_obeyed() const { return config_.respect_robots_txt && robots_.found; }

  // Queues a URL in frontier form unless it is already seen or longer than a kept link.
  bool enqueue(std::deque<FrontierEntry>& queue, url::Url target, std::uint32_t depth, bool in_sitemap) {
    if (target.href().size() > html::kMaxLinkUrlBytes) return false;
    auto key = std::string(target.href());
    if (!seen_.insert(std::move(key)).second) return false;
    queue.push_back(FrontierEntry{std::move(target), depth, in_sitemap});
    return true;
  }

  void seed() {
    if (auto start = normalize_crawl_url(config_.start_url, config_.start_url)) {
      const bool listed = out_.sitemap_urls.count(std::string(start->href())) > 0;
      enqueue(primary_, std::move(*start), 0, listed);
    }
    std::vector<std::string> listed(out_.sitemap_urls.begin(), out_.sitemap_urls.end());
    std::sort(listed.begin(), listed.end());
    const std::size_t examined = std::min<std::size_t>(listed.size(), std::size_t{2} * bounds_.budget);
    for (std::size_t i = 0; i < examined; ++i) {
      auto parsed = url::parse(listed[i]);
      if (!parsed) continue;
      auto page = normalize_crawl_url(std::move(*parsed), config_.start_url);
      if (page) enqueue(secondary_, std::move(*page), 0, true);
    }
  }

  std::optional<FrontierEntry> take() {
    auto& queue = !primary_.empty() ? primary_ : secondary_;
    if (queue.empty()) return std::nullopt;
    FrontierEntry e = std::move(queue.front());
    queue.pop_front();
    return e;
  }

  // Takes entries into the batch; robots-blocked ones become records at once.
  std::vector<FrontierEntry> fill_batch() {
    const std::size_t limit =
        std::min<std::size_t>(bounds_.budget - out_.pages.size(), bounds_.parallel);
    std::vector<FrontierEntry> batch;
    while (batch.size() + out_.pages.size() < bounds_.budget) {
      auto entry = take();
      if (!entry) break;
      if (robots_obeyed() && !robots_allows_path(robots_, entry->url.pathname())) {
        CrawledPage blocked(*entry);
        blocked.fetch_error = std::string(kRobotsBlockedText);
        if (env_.on_record) env_.on_record(blocked);
        out_.pages.push_back(std::move(blocked));
        continue;
      }
      batch.push_back(std::move(*entry));
      if (batch.size() >= limit) break;
    }
    return batch;
  }

  // Runs the batch's page tasks and collects their records in the order they finished.
  void run_batch(const std::vector<FrontierEntry>& batch) {
    const auto run = [this](std::size_t count, const std::function<void(std::size_t)>& task) {
      if (env_.run_tasks) {
        env_.run_tasks(count, task);
        return;
      }
      if (!pool_) pool_.emplace(bounds_.parallel);  // started with the first batch, kept to the end
      pool_->run(count, task);
    };
    auto done = collect_batch<CrawledPage>(batch.size(), run,
                                           [&](std::size_t i) { return fetch_site_page(env_.fetch_page, batch[i]); });
    for (auto& d : done) {
      if (!d.value) {
        PALVIN_LOG_WARN(kLogTarget, "site crawl task failed: {}", d.failure);
        continue;
      }
      collect(std::move(*d.value));
    }
  }

  void collect(CrawledPage page) {
    if (page.final_url && !url::same_site(*page.final_url, config_.start_url)) {
      page.document.reset();
      page.fetch_error = std::string(kOffSiteRedirectText);
    }
    if (page.document) {
      const std::size_t bound = std::size_t{4} * bounds_.budget;
      for (const auto& link : page.document->internal_links) {
        if (primary_.size() + out_.pages.size() + secondary_.size() >= bound) break;
        auto target = normalize_crawl_url(link, config_.start_url);
        if (!target) continue;
        const bool listed = out_.sitemap_urls.count(std::string(target->href())) > 0;
        enqueue(primary_, std::move(*target), page.depth + 1, listed);
      }
    }
    if (env_.on_record) env_.on_record(page);
    out_.pages.push_back(std::move(page));
  }

  // At the end of each batch: the progress text is written when it changed and the last
  // write is at least kProgressInterval old; a change held back is written at a later batch
  // end or when the crawl ends.
  void report_progress() {
    const std::uint64_t queued = primary_.size() + out_.pages.size() + secondary_.size();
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

  // Makes the batch last at least fetched ÷ rate seconds; a long wait ends early when the
  // run is cancelled.
  void pace(Clock::time_point batch_start, std::size_t fetched) {
    if (primary_.empty() && secondary_.empty()) return;
    const auto floor = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(fetched) / bounds_.rate));
    const Clock::time_point deadline = batch_start + floor;
    while (true) {
      const Clock::time_point now = env_.now();
      if (now >= deadline) return;
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      env_.sleep(std::min(rest, kPacingSlice));
      if (env_.now() < deadline && cancelled()) return;
    }
  }

  CrawlOutcome finish(bool budget_reached) {
    if (!out_.cancelled && progress_ != written_) write_progress(env_.now());
    pool_.reset();
    out_.crawl_budget_reached = budget_reached;
    return std::move(out_);
  }

  const SiteCrawlConfig& config_;
  const CrawlEnv& env_;
  const Bounds bounds_;
  RobotsRules robots_;
  std::deque<FrontierEntry> primary_;
  std::deque<FrontierEntry> secondary_;
  std::unordered_set<std::string> seen_;
  CrawlOutcome out_;
  std::optional<BatchPool> pool_;
  std::string progress_;  // the latest progress text
  std::string written_;   // the progress text last written
  std::optional<Clock::time_point> last_write_;
};

}  // namespace

CrawlOutcome crawl_site(const SiteCrawlConfig& config, const CrawlEnv& env) {
  return Crawl(config, env).run();
}

}  // namespace palvin::crawler
