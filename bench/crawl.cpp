// Site crawl pacing on loopback: a generated 1,000-page site crawled at 20 requests per
// second with 4 parallel fetches, timed against the pacing floor (pages ÷ rate); and the
// parse time of the largest sitemap document a crawl accepts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/service_config.hpp"
#include "audit/runs/crawl_run.hpp"
#include "crawler/sitemap.hpp"
#include "db/db_state.hpp"
#include "net/http_client.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;

// The site is a binary tree over pages 0..999; the same count is the crawl's page cap in the
// config and in the run row's mode, and it is what the crawl must return in full at the end.
constexpr int kPages = 1000;
// The fetch rate in requests per second; it sets the pacing floor below.
constexpr float kRate = 20.0f;
constexpr std::uint32_t kParallel = 4;

// Page 0 is the root, so the tree's root is also the site's home; page 7 is served at "/p7".
std::string page_path(int i) { return i == 0 ? "/" : fmt::format("/p{}", i); }

// Page i links to its two children of a binary tree over 0..999, its parent and the root,
// with a few kilobytes of text, so a breadth-first crawl finds every page.
std::string page_body(int i) {
  std::string html = fmt::format("<!doctype html><html lang=\"en\"><head><title>Page {}</title></head><body><h1>Page {}</h1>", i, i);
  // Children of page i are 2i+1 and 2i+2: page 499 gets 999 only (1000 is past the end), and pages
  // 500 and up are leaves.
  for (int child : {2 * i + 1, 2 * i + 2}) {
    if (child < kPages) html += fmt::format("<a href=\"{}\">child {}</a>", page_path(child), child);
  }
  // The parent is (i-1)/2, so pages 1 and 2 both point up to the root and page 999 to page 498.
  if (i > 0) html += fmt::format("<a href=\"{}\">up</a><a href=\"/\">home</a>", page_path((i - 1) / 2));
  for (int p = 0; p < 20; ++p) {
    html += "<p>Generated paragraph text for the crawl benchmark, long enough to look like a page.</p>";
  }
  return html + "</body></html>";
}

void BM_PacedSiteCrawl(benchmark::State& state) {
  FixtureServer site;
  // Every page is registered before the crawl starts, and robots.txt allows everything, so none is
  // held back.
  for (int i = 0; i < kPages; ++i) site.set(page_path(i), FixtureResponse::html(page_body(i)));
  site.set("/robots.txt", FixtureResponse::text("User-agent: *\nAllow: /\n"));

  palvin::testing::TempDir dir;
  auto db = palvin::db::open_database(dir.path());
  if (!db.ok()) {
    state.SkipWithError("database");
    return;
  }
  {
    // The guard lives only inside this block. Target and run are taken to get id 1 in the fresh
    // database, which is the run id passed to crawl_site.
    auto g = (*db)->lock();
    (void)g.conn().exec("INSERT INTO targets (root_url) VALUES ('" + site.url("/") +
                         "'); INSERT INTO runs (target_id, mode, status) VALUES (1, '{\"SiteCrawl\":{\"max_pages\":1000}}', 'crawling:0:1000')");
  }
  palvin::ServiceConfig services;
  auto client = palvin::net::build_http_client("dudezodavar/0.1", services);
  if (!client.ok()) {
    state.SkipWithError("client");
    return;
  }
  const palvin::crawler::SiteCrawlConfig config{*palvin::url::parse(site.url("/")), "dudezodavar/0.1", kParallel,
                                                kPages, kRate, true};
  // 1000 pages at 20 per second give a floor of 50 s, the least time a crawl paced this way can
  // take.
  const double floor_s = kPages / static_cast<double>(kRate);

  // One iteration with manual time: the crawl is timed with steady_clock and reported through
  // SetIterationTime.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = palvin::audit::crawl_site(config, *client, **db, 1, services);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    // A 52.5 s crawl gives 1.05, so a ratio near 1 means pacing, not fetch or parse work, set the
    // time.
    const double ratio = seconds / floor_s;
    state.counters["pages"] = static_cast<double>(out.pages.size());
    state.counters["crawl_s"] = seconds;
    state.counters["floor_s"] = floor_s;
    state.counters["ratio"] = ratio;
    std::printf("crawl of %zu pages at %.0f/s with %u parallel fetches: %.2f s, %.4f x the pacing floor of %.2f s\n",
                out.pages.size(), kRate, kParallel, seconds, ratio, floor_s);
    // A crawl that stops short finishes early and makes the ratio look better than it is, so it is
    // marked as an error.
    if (out.pages.size() != static_cast<std::size_t>(kPages)) state.SkipWithError("not every page was crawled");
  }
}
BENCHMARK(BM_PacedSiteCrawl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A urlset of just under 5 MiB (the largest document the scan reads).
void BM_ParseLargestSitemap(benchmark::State& state) {
  std::string xml = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  // Entries of under 100 bytes are added until the text is within 200 bytes of the limit, so the
  // last entry and the closing tag still end below kSitemapMaxBytes.
  for (int i = 0; xml.size() < palvin::crawler::kSitemapMaxBytes - 200; ++i) {
    xml += fmt::format("<url><loc>https://example.com/section/page-{}</loc><lastmod>2024-01-01</lastmod></url>", i);
  }
  xml += "</urlset>";
  std::size_t locs = 0;
  for (auto _ : state) {
    auto doc = palvin::crawler::parse_sitemap_xml(xml);
    // A refused document reports 0 locs.
    locs = doc ? doc->locs.size() : 0;
    benchmark::DoNotOptimize(doc);
  }
  state.counters["locs"] = static_cast<double>(locs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseLargestSitemap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
