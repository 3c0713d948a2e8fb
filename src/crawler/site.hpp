// The site crawler: a breadth-first crawl of one site in paced batches of parallel page
// fetches within a page budget, obeying robots.txt and seeded from the sitemaps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "core/shared_budget.hpp"
#include "crawler/cancel.hpp"
#include "crawler/document_get.hpp"
#include "crawler/engine.hpp"
#include "crawler/frontier.hpp"
#include "html/extract.hpp"
#include "html/page_parse.hpp"
#include "net/fetch.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

inline constexpr std::uint32_t kMaxCrawlPages = 1000;
inline constexpr std::uint32_t kMaxCrawlConcurrency = 8;
// The page fetches beyond each crawl's first that all crawls of the process sharing one
// budget run at once (CrawlEnv::shared_fetches): every page in hand holds its body, its parse
// and its extracted document, so several crawls at once would otherwise multiply that. A
// crawl alone still gets all kMaxCrawlConcurrency.
inline constexpr std::uint32_t kSharedParallelFetches = kMaxCrawlConcurrency - 1;
inline constexpr float kMinCrawlRate = 0.25f;
inline constexpr float kMaxCrawlRate = 20.0f;
// The shortest time between two writes of the crawl's progress text.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

inline constexpr std::string_view kRobotsBlockedText = "Disallowed by robots.txt.";
inline constexpr std::string_view kOffSiteRedirectText =
    "The URL redirected outside the audited site boundary.";

struct SiteCrawlConfig {
  url::Url start_url;
  std::string user_agent;
  std::uint32_t concurrency = 1;  // 0 counts as 1; at most 8
  std::uint32_t max_pages = 1;    // 0 counts as 1; at most 1,000
  float rate_limit_rps = 2.0f;    // bounded to 0.25..20
  bool respect_robots_txt = true;
};

// One page record: fetched (with or without a document), failed, blocked or off-site.
struct CrawledPage {
  // A record of the entry with every fetch fact absent.
  explicit CrawledPage(const FrontierEntry& entry)
      : requested_url(entry.url), depth(entry.depth), in_sitemap(entry.in_sitemap) {}

  std::optional<std::uint64_t> response_ms;
  std::optional<std::uint64_t> html_bytes;
  url::Url requested_url;
  std::optional<url::Url> final_url;
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::optional<std::string> link;
  // Present for an HTML answer below 400 whose final URL stayed on the site.
  std::optional<html::ExtractedPage> document;
  std::optional<std::string> fetch_error;
  std::optional<std::uint16_t> status;
  std::uint32_t depth = 0;
  bool in_sitemap = false;
};

struct CrawlOutcome {
  // Batch after batch: the robots-blocked records of the batch in queue order, then the
  // fetched pages in the batch's entry order (whatever order their fetches finished in).
  std::vector<CrawledPage> pages;
  std::unordered_set<std::string> sitemap_urls;
  bool sitemap_found = false;
  bool sitemap_robots_declared = false;
  bool sitemap_limited = false;
  // The budget was used up while URLs were still queued.
  bool crawl_budget_reached = false;
  bool cancelled = false;
};

// One GET of a page through the crawl's HTTP client (the page fetcher).
using PageFetch = std::function<net::FetchOutcome(const url::Url&)>;

// Everything the crawl reaches outside its own memory.
struct CrawlEnv {
  DocumentGet get_document;  // robots.txt and sitemaps
  PageFetch fetch_page;      // crawled pages; called from several threads at once
  // The run's progress text ("crawling:C:T", written at batch ends when it changed, at most
  // every kProgressInterval, and once more when the crawl ends); an error is ignored.
  std::function<Status(std::string_view status)> set_status;
  // Set when the run is cancelled: the crawl stops at its next step.
  CancelToken cancel;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs task(0) .. task(count - 1) of one batch and returns when all have ended. Empty:
  // the crawl's own pool of as many threads as fetches run in parallel, kept for the whole
  // crawl.
  RunTasks run_tasks;
  // Optional: called for every record right before it joins the outcome (after its links
  // were queued), so that the caller can keep what it needs and drop the document.
  std::function<void(CrawledPage&)> on_record;
  // Optional: called with a page's URL on its task's thread right before its markup is
  // parsed (ServiceConfig::before_page_parse).
  std::function<void(std::string_view url)> before_parse;
  // Optional: the CPU limit of a page's parse (ServiceConfig::parse_cpu_limit); empty: the
  // application's.
  html::ParseCpuLimit parse_cpu_limit;
  // Optional: the parallel fetches that the crawls in flight in the process share. A crawl
  // always runs one page task of its own; each further one of a batch (up to its
  // concurrency) is drawn from here and given back when the batch ends. Absent: every batch
  // runs the crawl's whole concurrency.
  SharedBudget* shared_fetches = nullptr;
};

// The body of one page task: fetch, classify, extract. Never fails. When `cancel` is set
// by the time the fetch has ended or while the markup is parsed, the page is not analysed
// (the record keeps the fetch facts). `before_parse` (optional) is called right before the
// markup is checked and parsed; `cpu_limit` (optional) replaces the parse's default limit.
CrawledPage fetch_site_page(const PageFetch& fetch, const FrontierEntry& entry,
                            const CancelToken* cancel = nullptr,
                            const std::function<void(std::string_view url)>* before_parse = nullptr,
                            const html::ParseCpuLimit* cpu_limit = nullptr);

// Crawls the site. Never fails: every problem becomes a page record or an absent fact.
CrawlOutcome crawl_site(const SiteCrawlConfig& config, const CrawlEnv& env);

}  // namespace palvin::crawler
