// The backlink discovery crawl, the discovery's policy on the crawl engine: from the pages
// the site's newest completed audit cites, outward over other sites, judging every fetched
// page for a link back to the site. The engine's bounds as the discovery sets them: the page
// budget, 20 pages per host, depth 2, one page per host and at most 4 pages per batch, a
// 350 ms pause between batches and a queue of at most twice the budget; private
// destinations and what robots.txt disallows are skipped, and so is an entry whose host name
// could not be looked up (with the lookup's text). A lookup that ran out of time is kept for
// the host: its further entries are skipped at once with the same text, so a host whose
// lookup hangs costs one wait. One that found every lookup slot held by other names' lookups,
// or could not start, says nothing of the host: its next entry looks the name up again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "crawler/cancel.hpp"
#include "crawler/destination.hpp"
#include "crawler/document_get.hpp"
#include "crawler/engine.hpp"
#include "crawler/host_gate.hpp"
#include "crawler/robots.hpp"
#include "crawler/site.hpp"
#include "db/db_state.hpp"
#include "html/page_parse.hpp"
#include "links/backlink.hpp"
#include "net/fetch.hpp"
#include "url/url.hpp"

namespace palvin::links {

inline constexpr std::string_view kDiscoveryUserAgent = "dudezodavar/0.1 native-backlink-index";
inline constexpr std::size_t kDiscoveryBatchSize = 4;
inline constexpr std::uint32_t kHostPageLimit = 20;
inline constexpr std::uint8_t kMaxDiscoveryDepth = 2;
inline constexpr std::chrono::milliseconds kDiscoveryBatchPause{350};
inline constexpr int kMaxDiscoverySeeds = 200;
// The robots.txt request of discovery: its time limit and the part of the body read.
inline constexpr std::chrono::milliseconds kDiscoveryRobotsTimeout{5'000};
inline constexpr std::size_t kDiscoveryRobotsMaxBytes = 512 * 1024;

inline constexpr std::string_view kHostLimitText = "Host page limit reached.";
inline constexpr std::string_view kPrivateDestinationText = crawler::kPrivateDestinationText;
inline constexpr std::string_view kRobotsDisallowedText = crawler::kRobotsBlockedText;
inline constexpr std::string_view kTargetHostInvalidText = "Target host is invalid.";
inline constexpr std::string_view kNoSeedText =
    "No external seed pages were found. Run a fresh site audit after adding relevant citations or entity profiles.";
inline constexpr std::string_view kDiscoveryCompleteText =
    "Bounded local discovery complete. Coverage reflects the explored citation and entity graph, not the entire "
    "public web.";


// What one job reaches over the network.
struct DiscoveryNet {
  // Pages of other sites, on the job's client (destinations checked at every connect);
  // called from several threads at once.
  crawler::PageFetch fetch_page;
  // The site's own root page, when the audit left no seed: on the audit's client, since the
  // user chose that address.
  crawler::PageFetch fetch_root;
  // robots.txt, on the job's client.
  crawler::DocumentGet get_document;
  // Whether a host may be fetched at all (the destination test).
  std::function<crawler::DestinationAnswer(const url::Url&)> destination;
  // The CPU limit of a page's parse; empty: the application's.
  html::ParseCpuLimit parse_cpu_limit;
};

// One job: which job and site, its budget, its network, its cancel token and pacing.
struct DiscoveryConfig {
  std::int64_t discovery_id = 0;
  std::int64_t target_id = 0;
  std::uint32_t max_pages = 0;
  DiscoveryNet net;
  crawler::CancelToken cancel;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs the page tasks of one batch; empty: the engine's pool of four workers.
  crawler::RunTasks run_tasks;
};

// The outcome of one page task.
struct PageScanResult {
  url::Url url;
  std::uint8_t depth = 0;
  // The page's internal links when it was judged, else why it was not.
  std::variant<std::vector<url::Url>, std::string> outcome;
  // Present when the page links back to the site (Live or Nofollow).
  std::optional<SourceInspection> source;
};

// The discovery candidate filter: http(s), a host other than `site_host` (exact text), a
// path without a file ending of media, documents, styles, scripts or XML; query and fragment
// removed.
std::optional<url::Url> normalize_candidate_url(const url::Url& u, std::string_view site_host);

// The text stored for a failed discovery fetch: the private-destination text when the
// connect filter refused it, otherwise describe_fetch_error's.
std::string discovery_failure_text(const net::FetchFailure& failure);

// The robots.txt rules of the URL's origin for the discovery's user agent (5 s, the first
// 512 KiB of the file); any failure gives rules that allow everything.
crawler::RobotsRules fetch_discovery_robots(const crawler::DocumentGet& get, const url::Url& u);

// The page task: fetch, refuse markup shaped to make the parser slow (before or during its
// parse, under `cpu_limit` or the application's limit), judge the page for a link to
// `site_host` and collect its internal links, parsing it once. Never fails. When `cancel` is
// set by the time the fetch has ended or during the parse, the page is not judged.
PageScanResult check_backlink_source(const url::Url& u, std::uint8_t depth, const crawler::PageFetch& fetch,
                                     const std::string& site_host, const crawler::CancelToken* cancel = nullptr,
                                     const html::ParseCpuLimit* cpu_limit = nullptr);

// Frontier log rows of a job.
Status enqueue_frontier_url(db::DbState& db, std::int64_t discovery_id, std::string_view url, std::uint8_t depth);
Status update_frontier_status(db::DbState& db, std::int64_t discovery_id, std::string_view url,
                              std::string_view status, std::string_view detail);

// The body of a discovery job; writes its own progress and completion. A cancelled job
// returns at its next step and writes nothing more.
Status discover_backlinks(db::DbState& db, const DiscoveryConfig& config);

}  // namespace palvin::links
