// The backlink discovery crawl: from the pages the site's newest completed audit cites,
// outward over other sites in small paced batches, judging every fetched page for a link
// back to the site. Bounded by the page budget, 20 pages per host, depth 2, one page per
// host and at most 4 pages per batch, a 350 ms pause between batches and a queue of at
// most twice the budget; private destinations and robots.txt Disallow paths are skipped.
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
#include "db/db_state.hpp"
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

inline constexpr std::string_view kHostLimitText = "Host page limit reached.";
inline constexpr std::string_view kPrivateDestinationText = "Private or local network destinations are not crawled.";
inline constexpr std::string_view kRobotsDisallowedText = "Disallowed by robots.txt.";
inline constexpr std::string_view kTargetHostInvalidText = "Target host is invalid.";
inline constexpr std::string_view kNoSeedText =
    "No external seed pages were found. Run a fresh site audit after adding relevant citations or entity profiles.";
inline constexpr std::string_view kDiscoveryCompleteText =
    "Bounded local discovery complete. Coverage reflects the explored citation and entity graph, not the entire "
    "public web.";

// One GET of a page through the job's client; called from several threads at once.
using PageFetch = std::function<net::FetchOutcome(const url::Url&)>;

// What the crawl reaches over the network, built once per job.
struct DiscoveryNet {
  PageFetch fetch_page;
  // The Disallow prefixes of the URL's host (fetch_robots_prefixes on the job's client).
  std::function<std::vector<std::string>(const url::Url&)> robots_prefixes;
  // The destination test of the URL's host (host_is_public with the job's policy).
  std::function<bool(const url::Url&)> host_allowed;
};

// Everything the crawl reaches outside its memory and the database.
struct DiscoveryEnv {
  // Builds the job's client and network access; an error's text() becomes a Crawl error.
  std::function<Result<DiscoveryNet>()> connect;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs task(0) .. task(count - 1) of one batch and returns when all have ended. Empty:
  // each on a thread of its own, all at once.
  std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)> run_tasks;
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

// The page task: fetch, judge for a link to `site_host`, collect the page's internal links.
// Never fails.
PageScanResult check_backlink_source(const url::Url& u, std::uint8_t depth, const PageFetch& fetch,
                                     const std::string& site_host);

// Frontier log rows of a job.
Status enqueue_frontier_url(db::DbState& db, std::int64_t discovery_id, std::string_view url, std::uint8_t depth);
Status update_frontier_status(db::DbState& db, std::int64_t discovery_id, std::string_view url,
                              std::string_view status, std::string_view detail);

// The body of a discovery job; writes its own progress and completion.
Status discover_backlinks(db::DbState& db, const DiscoveryEnv& env, std::int64_t discovery_id,
                          std::int64_t target_id, std::uint32_t max_pages);

}  // namespace palvin::links
