// The discovery's policy on the crawl engine: seeds, the candidate filter, the page task,
// the frontier and backlink rows written as each page finishes, and the links queued in
// each batch's entry order.
#include "links/discovery_crawl.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "crawler/host_gate.hpp"
#include "db/sqlite.hpp"
#include "db/statuses.hpp"
#include "html/document.hpp"
#include "html/extract.hpp"
#include "html/page_parse.hpp"
#include "links/discovery_jobs.hpp"
#include "links/verify.hpp"

namespace palvin::links {

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::links::discovery_crawl";

// These endings are compared with the lowercased path, so "/Photo.JPG" is skipped. The query plays
// no part, so "/a.pdf?x=1" is skipped too.
constexpr std::array<std::string_view, 13> kSkippedEndings = {
    ".jpg", ".jpeg", ".png", ".gif", ".webp", ".svg", ".pdf", ".zip", ".mp4", ".mp3", ".css", ".js", ".xml"};

}  // namespace

std::optional<url::Url> normalize_candidate_url(const url::Url& u, std::string_view site_host) {
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  if (!u.has_host() || u.hostname() == site_host) return std::nullopt;
  const std::string path = ascii_lowercase(u.pathname());
  for (const auto ending : kSkippedEndings) {
    if (std::string_view(path).ends_with(ending)) return std::nullopt;
  }
  url::Url out = u;
  out.set_search("");
  out.set_hash("");
  return out;
}

std::string discovery_failure_text(const net::FetchFailure& failure) {
  // A refused destination gets the fixed private-destination text; any other failure gets its
  // error description.
  if (failure.destination_refused) return std::string(kPrivateDestinationText);
  return describe_fetch_error(failure.error);
}

crawler::RobotsRules fetch_discovery_robots(const crawler::DocumentGet& get, const url::Url& u) {
  return crawler::fetch_robots_rules(get, u, kDiscoveryUserAgent,
                                     crawler::RobotsLimits{kDiscoveryRobotsTimeout, kDiscoveryRobotsMaxBytes});
}

PageScanResult check_backlink_source(const url::Url& u, std::uint8_t depth, const crawler::PageFetch& fetch,
                                     const std::string& site_host, const crawler::CancelToken* cancel,
                                     const html::ParseCpuLimit* cpu_limit) {
  // The outcome starts as an empty string, and a return on cancel leaves it so. record() then
  // writes a Failed row, and NULLIF stores its empty detail as NULL.
  PageScanResult out{u, depth, std::string(), std::nullopt};
  net::FetchOutcome outcome = fetch(u);
  if (const auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
    out.outcome = discovery_failure_text(*failure);
    return out;
  }
  const auto& page = std::get<net::FetchedPage>(outcome);
  // A status of 400 or more becomes a failure text; any lower status goes on to parsing.
  if (page.status >= 400) {
    out.outcome = describe_fetch_error(net::FetchError::http_status(page.status));
    return out;
  }
  // The target is built with https whatever the root's scheme. It fails when site_host does not
  // form a valid URL.
  const auto target = url::parse("https://" + site_host + "/");
  if (!target) {
    out.outcome = std::string(kTargetHostInvalidText);
    return out;
  }
  if (cancel != nullptr && cancel->cancelled()) return out;
  // Markup shaped to make the parser slow, refused before its parse or given up during it: a
  // failed page.
  auto parsed = html::parse_page(page.body, cancel != nullptr ? cancel->flag() : nullptr,
                                 cpu_limit != nullptr ? *cpu_limit : html::ParseCpuLimit{});
  if (const auto* refused = std::get_if<html::PageRefused>(&parsed)) {
    out.outcome = std::string(refused->message);
    return out;
  }
  if (std::holds_alternative<html::PageParseCancelled>(parsed)) return out;
  const html::Document& doc = std::get<html::Document>(parsed);
  SourceInspection verdict = inspect_source_document(doc, page.final_url, *target, page.status);
  // Only Live and Nofollow verdicts become a backlink. Missing or Unreachable pages still hand on
  // their links.
  if (verdict.status == BacklinkStatus::Live || verdict.status == BacklinkStatus::Nofollow) {
    out.source = std::move(verdict);
  }
  // A cancel here drops the links and leaves the empty outcome. record() then writes Failed before
  // looking at source, so the verdict just found is not stored.
  if (cancel != nullptr && cancel->cancelled()) return out;
  // The links internal to the source page's own site become the next candidates, one level deeper.
  out.outcome = html::extract_document(doc, page.final_url).internal_links;
  return out;
}

namespace {

Status insert_frontier_row(db::Connection& conn, std::int64_t discovery_id, std::string_view url,
                           std::uint8_t depth) {
  // With OR IGNORE, a row that breaks a table constraint is dropped without an error instead of
  // failing the statement.
  PALVIN_TRY(auto stmt, conn.prepare("INSERT OR IGNORE INTO backlink_frontier (discovery_id, url, depth) "
                                     "VALUES (?1, ?2, ?3)"));
  stmt.bind(1, discovery_id).bind(2, url).bind(3, static_cast<std::int64_t>(depth));
  return stmt.run();
}

Status set_frontier_row(db::Connection& conn, std::int64_t discovery_id, std::string_view url,
                        std::string_view status, std::string_view detail) {
  // NULLIF stores an empty detail as NULL, so Done rows carry no detail. A URL without a row
  // updates nothing and still succeeds.
  PALVIN_TRY(auto stmt, conn.prepare("UPDATE backlink_frontier SET status = ?1, detail = NULLIF(?2, '') "
                                     "WHERE discovery_id = ?3 AND url = ?4"));
  stmt.bind(1, status).bind(2, detail).bind(3, discovery_id).bind(4, url);
  return stmt.run();
}

}  // namespace

// Each call takes the database lock for its single statement. Code that already holds a connection
// uses insert_frontier_row directly.
Status enqueue_frontier_url(db::DbState& db, std::int64_t discovery_id, std::string_view url, std::uint8_t depth) {
  auto guard = db.lock();
  return insert_frontier_row(guard.conn(), discovery_id, url, depth);
}

Status update_frontier_status(db::DbState& db, std::int64_t discovery_id, std::string_view url,
                              std::string_view status, std::string_view detail) {
  auto guard = db.lock();
  return set_frontier_row(guard.conn(), discovery_id, url, status, detail);
}

namespace {

// The distinct external and structured-data link targets of the newest done run; a failure
// while reading them is the job's failure.
Result<std::vector<url::Url>> audit_seeds(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  // With no done run, the subquery is NULL and run_id = NULL matches nothing. The seeds are then
  // empty, and run() falls back to the root page.
  PALVIN_TRY(auto stmt, guard->prepare(fmt::format(
                            "SELECT DISTINCT to_url FROM page_links WHERE link_type IN ('external', 'entity') "
                            "AND run_id = (SELECT id FROM runs WHERE target_id = ?1 AND status = 'done' "
                            "ORDER BY id DESC LIMIT 1) LIMIT {}",
                            kMaxDiscoverySeeds)));
  stmt.bind(1, target_id);
  std::vector<url::Url> seeds;
  for (;;) {
    PALVIN_TRY(bool row, stmt.step());
    if (!row) break;
    // Non-text values and texts that do not parse as URLs are dropped silently rather than
    // failing.
    if (stmt.column_type(0) != SQLITE_TEXT) continue;
    if (auto u = url::parse(stmt.text(0))) seeds.push_back(std::move(*u));
  }
  return seeds;
}

// Holds the in-memory frontier, host gate and counters of one discovery. It hands them to
// crawler::run_engine through the policy callbacks.
class DiscoveryCrawl {
 public:
  // config_ is kept by reference and must outlive the crawl. gate_ is declared after config_, so
  // config_ is already bound when host_rules() runs in gate_'s initializer.
  DiscoveryCrawl(db::DbState& db, const DiscoveryConfig& config)
      : db_(db), config_(config), id_(config.discovery_id), target_id_(config.target_id),
        max_pages_(config.max_pages), gate_(host_rules()) {}

  // site_host_ must be set before any URL is queued, since normalize_candidate_url compares
  // against it. Audit seeds come first; the root page is fetched only when there are none. A
  // cancel returns success without completing the discovery row.
  Status run() {
    if (cancelled()) return {};
    PALVIN_TRY_STATUS(update_discovery_progress(db_, id_, 0, 0));
    PALVIN_TRY(std::string root_text, read_site_root(db_, target_id_));
    PALVIN_TRY(url::Url root, parse_absolute_http_url(root_text));
    site_host_ = std::string(root.hostname());

    PALVIN_TRY(std::vector<url::Url> seeds, audit_seeds(db_, target_id_));
    if (seeds.empty()) {
      PALVIN_TRY(seeds, root_page_seeds(root));
    }
    if (cancelled()) return {};
    // When neither source yields a seed, the discovery completes at once with zero counts.
    if (seeds.empty()) return complete_discovery(db_, id_, 0, 0, kNoSeedText);
    {
      auto guard = db_.lock();
      for (const auto& seed : seeds) PALVIN_TRY_STATUS(queue_url(guard.conn(), seed, 0));
    }
    // The found count starts from what count_discovered_backlinks reports for the site before any
    // page is scanned.
    PALVIN_TRY(sources_found_, count_discovered_backlinks(db_, target_id_));

    crawler::CrawlPolicy<PageScanResult> policy;
    // The engine keeps going while fewer than max_pages_ tasks have finished.
    policy.more = [this] { return pages_scanned_ < max_pages_; };
    policy.collect = [this] { return collect_batch(); };
    policy.task = [this](const crawler::FrontierEntry& e, const crawler::CancelToken& cancel) {
      return check_backlink_source(e.url, static_cast<std::uint8_t>(e.depth), config_.net.fetch_page, site_host_,
                                   &cancel, &config_.net.parse_cpu_limit);
    };
    // finished runs for each task as it ends, and taken runs for each result in the batch's entry
    // order. So rows are written in completion order, while queuing follows entry order.
    policy.finished = [this](PageScanResult& r) { return record(r); };
    policy.taken = [this](PageScanResult&& r) { return queue_links(r); };
    policy.task_failed = [](std::string_view failure) {
      PALVIN_LOG_WARN(kLogTarget, "backlink discovery task failed: {}", failure);
    };
    policy.after_batch = [this]() -> Status {
      PALVIN_TRY(sources_found_, count_discovered_backlinks(db_, target_id_));
      return update_discovery_progress(db_, id_, pages_scanned_, sources_found_);
    };
    crawler::EngineEnv engine;
    engine.cancel = config_.cancel;
    engine.now = [] { return crawler::Clock::now(); };
    engine.sleep = [this](std::chrono::milliseconds d) {
      if (config_.sleep) config_.sleep(d);
    };
    engine.run_tasks = config_.run_tasks;
    // The engine gets as many threads as a batch can hold entries.
    engine.threads = kDiscoveryBatchSize;
    PALVIN_TRY(crawler::EngineEnd end,
               crawler::run_engine(frontier_, crawler::Pacing{0, kDiscoveryBatchPause}, engine, policy));
    // A cancelled run leaves the discovery uncompleted and reports success.
    if (end == crawler::EngineEnd::Cancelled) return {};
    return complete_discovery(db_, id_, pages_scanned_, sources_found_, kDiscoveryCompleteText);
  }

 private:
  bool cancelled() const { return config_.cancel.cancelled(); }

  // Discovery caps pages per host and lets each host through once per batch. The robots lambda's
  // init-capture holds its own copy of get_document.
  crawler::HostRules host_rules() const {
    crawler::HostRules rules;
    rules.max_pages_per_host = kHostPageLimit;
    rules.one_page_per_host_per_batch = true;
    rules.destination = config_.net.destination;
    rules.robots = [get = config_.net.get_document](const url::Url& u) { return fetch_discovery_robots(get, u); };
    return rules;
  }

  // Seeds from the site's root page when the audit left none, whatever its HTTP status.
  Result<std::vector<url::Url>> root_page_seeds(const url::Url& root) {
    net::FetchOutcome outcome = config_.net.fetch_root(root);
    // A fetch that the cancel ended is no failure of the job.
    if (cancelled()) return std::vector<url::Url>();
    if (const auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
      return AppError::crawl(discovery_failure_text(*failure));
    }
    const auto& page = std::get<net::FetchedPage>(outcome);
    auto parsed = html::parse_page(page.body, config_.cancel.flag(), config_.net.parse_cpu_limit);
    if (const auto* refused = std::get_if<html::PageRefused>(&parsed)) {
      return AppError::crawl(std::string(refused->message));
    }
    if (std::holds_alternative<html::PageParseCancelled>(parsed)) return std::vector<url::Url>();
    html::ExtractedPage doc = html::extract_document(std::get<html::Document>(parsed), page.final_url);
    // External links and JSON-LD URLs are returned unfiltered; queue_url applies the candidate
    // rules when they are queued.
    std::vector<url::Url> seeds = std::move(doc.external_links);
    for (auto& u : html::collect_jsonld_urls(doc.json_ld)) seeds.push_back(std::move(u));
    return seeds;
  }

  // Filters, deduplicates and queues one URL with its frontier row.
  Status queue_url(db::Connection& conn, const url::Url& u, std::uint8_t depth) {
    // The href is copied before the candidate moves into the frontier. When push returns false, as
    // for a URL already there, no row is written.
    auto candidate = normalize_candidate_url(u, site_host_);
    if (!candidate) return {};
    const std::string text(candidate->href());
    if (!frontier_.push(std::move(*candidate), depth)) return {};
    return insert_frontier_row(conn, id_, text, depth);
  }

  Status skip(const crawler::FrontierEntry& e, std::string_view reason) {
    return update_frontier_status(db_, id_, e.url.href(), db::stored_text(db::FrontierState::Skipped), reason);
  }

  Result<std::vector<crawler::FrontierEntry>> collect_batch() {
    // The batch never outgrows the pages left. With max_pages_ 100, 95 scanned and a
    // kDiscoveryBatchSize above 5, at most 5 entries are taken.
    const std::size_t size = std::min<std::size_t>(max_pages_ - pages_scanned_, kDiscoveryBatchSize);
    std::vector<crawler::FrontierEntry> batch;
    std::vector<crawler::FrontierEntry> deferred;
    // Opens a new batch in the gate, which the one-page-per-host-per-batch rule counts against.
    gate_.begin_batch();
    while (batch.size() < size && !cancelled()) {
      auto e = frontier_.take();
      if (!e) break;
      switch (gate_.admit(e->url)) {
        case crawler::Admission::HostLimit:
          PALVIN_TRY_STATUS(skip(*e, kHostLimitText));
          break;
        case crawler::Admission::Defer:
          deferred.push_back(std::move(*e));
          break;
        case crawler::Admission::Destination:
          PALVIN_TRY_STATUS(skip(*e, kPrivateDestinationText));
          break;
        case crawler::Admission::Unresolved:
          // A lookup that the cancel ended has nothing to say (and is not kept for the
          // host): the entry stays queued. Any other unanswered lookup skips the entry with
          // its text; the gate keeps one that ran out of time for the host, so the host's
          // further entries come here at once with that text.
          if (gate_.unresolved_text().empty()) {
            deferred.push_back(std::move(*e));
          } else {
            PALVIN_TRY_STATUS(skip(*e, gate_.unresolved_text()));
          }
          break;
        case crawler::Admission::Robots:
          PALVIN_TRY_STATUS(skip(*e, kRobotsDisallowedText));
          break;
        case crawler::Admission::Take:
          batch.push_back(std::move(*e));
          break;
      }
    }
    // Deferred entries go back only after the loop, so this loop cannot take them again and moves
    // on to other hosts.
    for (auto& e : deferred) frontier_.put_back(std::move(e));
    return batch;
  }

  // A finished page, as soon as its task ends: its frontier row and its backlink, in one
  // transaction.
  Status record(const PageScanResult& r) {
    // The page is counted before any write, so a failed write still counts it toward max_pages_.
    ++pages_scanned_;
    const std::string text(r.url.href());
    auto guard = db_.lock();
    PALVIN_TRY(auto txn, db::Transaction::begin(guard.conn()));
    // A failure text goes into the frontier row alone; no backlink is written.
    if (const auto* failure = std::get_if<std::string>(&r.outcome)) {
      PALVIN_TRY_STATUS(set_frontier_row(guard.conn(), id_, text, db::stored_text(db::FrontierState::Failed), *failure));
      return txn.commit();
    }
    PALVIN_TRY_STATUS(set_frontier_row(guard.conn(), id_, text, db::stored_text(db::FrontierState::Done), ""));
    if (r.source) {
      // The backlink is keyed by the frontier URL, not by the page's final URL.
      PALVIN_TRY_STATUS(upsert_backlink(guard.conn(), target_id_, text, *r.source, BacklinkOrigin::Discovered));
    }
    return txn.commit();
  }

  // The links a judged page queues (with their frontier rows, in one transaction), taken in
  // the batch's entry order so that what is queued, and so what is scanned, does not depend
  // on which fetch finished first.
  Status queue_links(const PageScanResult& r) {
    // pages_taken_ counts every taken page, including those with no links or at the depth cap.
    ++pages_taken_;
    const auto* links = std::get_if<std::vector<url::Url>>(&r.outcome);
    // A page at kMaxDiscoveryDepth or deeper queues nothing, so new entries never go past that
    // depth.
    if (links == nullptr || links->empty() || r.depth >= kMaxDiscoveryDepth) return {};
    // Queuing stops once taken pages plus queued entries reach twice max_pages_. With max_pages_
    // 50, 30 taken and 70 queued, no link is added.
    const std::uint64_t bound = std::uint64_t{2} * max_pages_;
    auto guard = db_.lock();
    PALVIN_TRY(auto txn, db::Transaction::begin(guard.conn()));
    for (const auto& link : *links) {
      if (pages_taken_ + frontier_.size() >= bound) break;
      PALVIN_TRY_STATUS(queue_url(guard.conn(), link, static_cast<std::uint8_t>(r.depth + 1)));
    }
    return txn.commit();
  }

  db::DbState& db_;
  const DiscoveryConfig& config_;
  const std::int64_t id_;
  const std::int64_t target_id_;
  const std::uint32_t max_pages_;
  std::string site_host_;
  crawler::Frontier frontier_;
  crawler::HostGate gate_;
  std::uint32_t pages_scanned_ = 0;  // pages whose task ended
  std::uint32_t pages_taken_ = 0;    // of them, those taken in entry order
  // Refreshed from the database after each batch, not counted here.
  std::uint32_t sources_found_ = 0;
};

}  // namespace

// The crawl object lives only for this call, and config must stay valid until the call returns.
Status discover_backlinks(db::DbState& db, const DiscoveryConfig& config) {
  return DiscoveryCrawl(db, config).run();
}

}  // namespace palvin::links
