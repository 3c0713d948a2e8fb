// The discovery crawl: seeds, the frontier log, batches with per-host rules, page tasks and
// the backlink upsert.
#include "links/discovery_crawl.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/text.hpp"
#include "core/logging.hpp"
#include "crawler/batch_pool.hpp"
#include "crawler/site.hpp"
#include "html/extract.hpp"
#include "links/destination.hpp"
#include "links/discovery_jobs.hpp"
#include "links/verify.hpp"

namespace palvin::links {

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::links::discovery_crawl";

constexpr std::array<std::string_view, 13> kSkippedEndings = {
    ".jpg", ".jpeg", ".png", ".gif", ".webp", ".svg", ".pdf", ".zip", ".mp4", ".mp3", ".css", ".js", ".xml"};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<url::Url> normalize_candidate_url(const url::Url& u, std::string_view site_host) {
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  if (!u.has_host() || u.hostname() == site_host) return std::nullopt;
  const std::string path = ascii_lowercase(u.pathname());
  for (const auto ending : kSkippedEndings) {
    if (ends_with(path, ending)) return std::nullopt;
  }
  url::Url out = u;
  out.set_search("");
  out.set_hash("");
  return out;
}

std::string discovery_failure_text(const net::FetchFailure& failure) {
  if (failure.destination_refused) return std::string(kPrivateDestinationText);
  return describe_fetch_error(failure.error);
}

PageScanResult check_backlink_source(const url::Url& u, std::uint8_t depth, const PageFetch& fetch,
                                     const std::string& site_host) {
  PageScanResult out{u, depth, std::string(), std::nullopt};
  net::FetchOutcome outcome = fetch(u);
  if (const auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
    out.outcome = discovery_failure_text(*failure);
    return out;
  }
  const auto& page = std::get<net::FetchedPage>(outcome);
  if (page.status >= 400) {
    out.outcome = describe_fetch_error(net::FetchError::http_status(page.status));
    return out;
  }
  const auto target = url::parse("https://" + site_host + "/");
  if (!target) {
    out.outcome = std::string(kTargetHostInvalidText);
    return out;
  }
  SourceInspection verdict = inspect_source_html(page.body, page.final_url, *target, page.status);
  if (verdict.status == BacklinkStatus::Live || verdict.status == BacklinkStatus::Nofollow) {
    out.source = std::move(verdict);
  }
  out.outcome = html::extract_document(page.body, page.final_url).internal_links;
  return out;
}

Status enqueue_frontier_url(db::DbState& db, std::int64_t discovery_id, std::string_view url, std::uint8_t depth) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard->prepare("INSERT OR IGNORE INTO backlink_frontier (discovery_id, url, depth) "
                                       "VALUES (?1, ?2, ?3)"));
  stmt.bind(1, discovery_id).bind(2, url).bind(3, static_cast<std::int64_t>(depth));
  return stmt.run();
}

Status update_frontier_status(db::DbState& db, std::int64_t discovery_id, std::string_view url,
                              std::string_view status, std::string_view detail) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard->prepare("UPDATE backlink_frontier SET status = ?1, detail = NULLIF(?2, '') "
                                       "WHERE discovery_id = ?3 AND url = ?4"));
  stmt.bind(1, status).bind(2, detail).bind(3, discovery_id).bind(4, url);
  return stmt.run();
}

namespace {

struct QueueEntry {
  url::Url url;
  std::uint8_t depth = 0;
};

// The distinct external and structured-data link targets of the newest done run.
Result<std::vector<url::Url>> audit_seeds(db::DbState& db, std::int64_t target_id) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard->prepare(
                            "SELECT DISTINCT to_url FROM page_links WHERE link_type IN ('external', 'entity') "
                            "AND run_id = (SELECT id FROM runs WHERE target_id = ?1 AND status = 'done' "
                            "ORDER BY id DESC LIMIT 1) LIMIT 200"));
  stmt.bind(1, target_id);
  std::vector<url::Url> seeds;
  for (;;) {
    auto row = stmt.step();
    if (!row.ok() || !*row) break;
    if (stmt.column_type(0) != SQLITE_TEXT) continue;
    if (auto u = url::parse(stmt.text(0))) seeds.push_back(std::move(*u));
  }
  return seeds;
}

Status upsert_discovered(db::DbState& db, std::int64_t target_id, std::string_view source,
                         const SourceInspection& v) {
  auto guard = db.lock();
  PALVIN_TRY(auto stmt, guard->prepare(
                            "INSERT INTO backlinks (target_id, source_url, status, anchor_text, rel, "
                            "http_status, detail, origin, checked_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'discovered', datetime('now')) "
                            "ON CONFLICT(target_id, source_url) DO UPDATE SET status = excluded.status, "
                            "anchor_text = excluded.anchor_text, rel = excluded.rel, "
                            "http_status = excluded.http_status, detail = excluded.detail, "
                            "origin = 'discovered', checked_at = excluded.checked_at"));
  stmt.bind(1, target_id).bind(2, source).bind(3, stored_text(v.status)).bind(4, v.anchor_text).bind(5, v.rel);
  if (v.http_status) {
    stmt.bind(6, static_cast<std::int64_t>(*v.http_status));
  } else {
    stmt.bind_null(6);
  }
  stmt.bind(7, v.detail);
  return stmt.run();
}

class Crawl {
 public:
  Crawl(db::DbState& db, const DiscoveryEnv& env, std::int64_t discovery_id, std::int64_t target_id,
        std::uint32_t max_pages)
      : db_(db), env_(env), id_(discovery_id), target_id_(target_id), max_pages_(max_pages) {}

  Status run() {
    PALVIN_TRY_STATUS(update_discovery_progress(db_, id_, 0, 0));
    PALVIN_TRY(std::string root_text, read_site_root(db_, target_id_));
    PALVIN_TRY(url::Url root, parse_absolute_http_url(root_text));
    site_host_ = std::string(root.hostname());
    auto net = env_.connect();
    if (!net.ok()) return AppError::crawl(net.error().text());
    net_ = std::move(*net);

    PALVIN_TRY(std::vector<url::Url> seeds, audit_seeds(db_, target_id_));
    if (seeds.empty()) {
      PALVIN_TRY(seeds, root_page_seeds(root));
    }
    if (seeds.empty()) return complete_discovery(db_, id_, 0, 0, kNoSeedText);
    for (const auto& seed : seeds) PALVIN_TRY_STATUS(queue_url(seed, 0));
    PALVIN_TRY(sources_found_, count_discovered_backlinks(db_, target_id_));

    while (pages_scanned_ < max_pages_ && !queue_.empty()) {
      PALVIN_TRY(bool cancelled, is_discovery_cancelled(db_, id_));
      if (cancelled) return {};
      PALVIN_TRY(std::vector<QueueEntry> batch, collect_batch());
      if (batch.empty()) continue;
      PALVIN_TRY_STATUS(run_batch(batch));
      PALVIN_TRY(sources_found_, count_discovered_backlinks(db_, target_id_));
      PALVIN_TRY_STATUS(update_discovery_progress(db_, id_, pages_scanned_, sources_found_));
      if (!queue_.empty()) sleep(kDiscoveryBatchPause);
    }
    return complete_discovery(db_, id_, pages_scanned_, sources_found_, kDiscoveryCompleteText);
  }

 private:
  // Seeds from the site's root page when the audit left none.
  Result<std::vector<url::Url>> root_page_seeds(const url::Url& root) {
    net::FetchOutcome outcome = net_.fetch_page(root);
    if (const auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
      return AppError::crawl(discovery_failure_text(*failure));
    }
    const auto& page = std::get<net::FetchedPage>(outcome);
    html::ExtractedPage doc = html::extract_document(page.body, page.final_url);
    std::vector<url::Url> seeds = std::move(doc.external_links);
    for (auto& u : html::collect_jsonld_urls(doc.json_ld)) seeds.push_back(std::move(u));
    return seeds;
  }

  void sleep(std::chrono::milliseconds d) const {
    if (env_.sleep) env_.sleep(d);
  }

  // Filters, deduplicates and queues one URL with its frontier row.
  Status queue_url(const url::Url& u, std::uint8_t depth) {
    auto candidate = normalize_candidate_url(u, site_host_);
    if (!candidate) return {};
    std::string text(candidate->href());
    if (!seen_.insert(text).second) return {};
    PALVIN_TRY_STATUS(enqueue_frontier_url(db_, id_, text, depth));
    queue_.push_back(QueueEntry{std::move(*candidate), depth});
    return {};
  }

  Status skip(const QueueEntry& e, std::string_view reason) {
    return update_frontier_status(db_, id_, e.url.href(), "skipped", reason);
  }

  bool host_allowed(const std::string& host, const url::Url& u) {
    auto it = public_hosts_.find(host);
    if (it == public_hosts_.end()) it = public_hosts_.emplace(host, net_.host_allowed(u)).first;
    return it->second;
  }

  const std::vector<std::string>& robots_prefixes(const std::string& host, const url::Url& u) {
    auto it = robots_prefixes_.find(host);
    if (it == robots_prefixes_.end()) it = robots_prefixes_.emplace(host, net_.robots_prefixes(u)).first;
    return it->second;
  }

  Result<std::vector<QueueEntry>> collect_batch() {
    const std::size_t size = std::min<std::size_t>(max_pages_ - pages_scanned_, kDiscoveryBatchSize);
    std::vector<QueueEntry> batch;
    std::set<std::string> batch_hosts;
    std::deque<QueueEntry> deferred;
    while (batch.size() < size && !queue_.empty()) {
      QueueEntry e = std::move(queue_.front());
      queue_.pop_front();
      const std::string host(e.url.hostname());
      if (host_pages_[host] >= kHostPageLimit) {
        PALVIN_TRY_STATUS(skip(e, kHostLimitText));
        continue;
      }
      if (!batch_hosts.insert(host).second) {
        deferred.push_back(std::move(e));
        continue;
      }
      if (!host_allowed(host, e.url)) {
        PALVIN_TRY_STATUS(skip(e, kPrivateDestinationText));
        continue;
      }
      if (path_is_disallowed(robots_prefixes(host, e.url), e.url.pathname())) {
        PALVIN_TRY_STATUS(skip(e, kRobotsDisallowedText));
        continue;
      }
      ++host_pages_[host];
      batch.push_back(std::move(e));
    }
    for (auto& e : deferred) queue_.push_back(std::move(e));
    return batch;
  }

  Status run_batch(const std::vector<QueueEntry>& batch) {
    const auto run = [this](std::size_t count, const std::function<void(std::size_t)>& task) {
      if (env_.run_tasks) {
        env_.run_tasks(count, task);
        return;
      }
      if (!pool_) pool_.emplace(kBatchThreads);  // started with the first batch, kept to the end
      pool_->run(count, task);
    };
    auto done = crawler::collect_batch<PageScanResult>(batch.size(), run, [&](std::size_t i) {
      return check_backlink_source(batch[i].url, batch[i].depth, net_.fetch_page, site_host_);
    });
    for (auto& d : done) {
      if (!d.value) {
        PALVIN_LOG_WARN(kLogTarget, "backlink discovery task failed: {}", d.failure);
        continue;
      }
      PALVIN_TRY_STATUS(record(*d.value));
    }
    return {};
  }

  Status record(const PageScanResult& r) {
    ++pages_scanned_;
    const std::string text(r.url.href());
    if (const auto* failure = std::get_if<std::string>(&r.outcome)) {
      return update_frontier_status(db_, id_, text, "failed", *failure);
    }
    PALVIN_TRY_STATUS(update_frontier_status(db_, id_, text, "done", ""));
    if (r.source) PALVIN_TRY_STATUS(upsert_discovered(db_, target_id_, text, *r.source));
    if (r.depth >= kMaxDiscoveryDepth) return {};
    const std::uint64_t bound = std::uint64_t{2} * max_pages_;
    for (const auto& link : std::get<std::vector<url::Url>>(r.outcome)) {
      if (pages_scanned_ + queue_.size() >= bound) break;
      PALVIN_TRY_STATUS(queue_url(link, static_cast<std::uint8_t>(r.depth + 1)));
    }
    return {};
  }

  db::DbState& db_;
  const DiscoveryEnv& env_;
  const std::int64_t id_;
  const std::int64_t target_id_;
  const std::uint32_t max_pages_;
  std::string site_host_;
  DiscoveryNet net_;
  // The page tasks of every batch run on these threads (a batch holds at most four pages).
  static constexpr std::size_t kBatchThreads = 4;
  std::optional<crawler::BatchPool> pool_;
  std::deque<QueueEntry> queue_;
  std::unordered_set<std::string> seen_;
  std::map<std::string, std::uint32_t> host_pages_;
  std::map<std::string, bool> public_hosts_;
  std::map<std::string, std::vector<std::string>> robots_prefixes_;
  std::uint32_t pages_scanned_ = 0;
  std::uint32_t sources_found_ = 0;
};

}  // namespace

Status discover_backlinks(db::DbState& db, const DiscoveryEnv& env, std::int64_t discovery_id,
                          std::int64_t target_id, std::uint32_t max_pages) {
  return Crawl(db, env, discovery_id, target_id, max_pages).run();
}

}  // namespace palvin::links
