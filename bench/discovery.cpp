// Backlink discovery over generated loopback hosts: 30 hosts of 20 pages each on
// 127.0.0.2 .. 127.0.0.31, seeded by their home pages, crawled with a budget of 250 pages
// through the real client (connect-time destination check included). Reports the wall time
// against its floor (batches × the 350 ms pause) and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/service_config.hpp"
#include "db/db_state.hpp"
#include "crawler/batch_pool.hpp"
#include "crawler/site.hpp"
#include "links/destination.hpp"
#include "links/discovery_env.hpp"
#include "links/discovery_jobs.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;

// 30 hosts of 20 pages offer 600 pages, more than the budget, so a crawl that works spends all of
// it.
constexpr int kHosts = 30;
constexpr int kPagesPerHost = 20;
constexpr std::uint32_t kBudget = 250;

// ru_maxrss is in KiB on Linux; it covers the whole process, including the 31 fixture servers
// running in it.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Page i of a host: the home page links to every other page; even pages link back to the
// audited site, odd ones with nofollow; every page carries some text.
std::string page_body(int i, const std::string& site) {
  std::string html = fmt::format("<!doctype html><html><head><title>Page {}</title></head><body>", i);
  // Only the home page links to the host's other pages, so they are reached through it.
  if (i == 0) {
    for (int p = 1; p < kPagesPerHost; ++p) html += fmt::format("<a href=\"/p{}\">page {}</a>", p, p);
  }
  // The home page and other even pages link plainly to the audited site; odd ones, such as /p1,
  // with nofollow.
  html += fmt::format("<a href=\"{}\"{}>the audited site</a>", site, i % 2 == 0 ? "" : " rel=\"nofollow\"");
  for (int p = 0; p < 20; ++p) html += "<p>Generated paragraph text for the discovery benchmark.</p>";
  return html + "</body></html>";
}

void BM_DiscoveryOverLoopbackHosts(benchmark::State& state) {
  FixtureServer site("127.0.0.1");
  std::vector<std::unique_ptr<FixtureServer>> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.push_back(std::make_unique<FixtureServer>(fmt::format("127.0.0.{}", h + 2)));
    auto& host = *hosts.back();
    host.set("/robots.txt", FixtureResponse::text("User-agent: *\nDisallow: /private\n"));
    for (int i = 0; i < kPagesPerHost; ++i) {
      host.set(i == 0 ? "/" : fmt::format("/p{}", i), FixtureResponse::html(page_body(i, site.url("/"))));
    }
  }

  palvin::testing::TempDir dir;
  auto db = palvin::db::open_database(dir.path());
  if (!db.ok()) {
    state.SkipWithError("database");
    return;
  }
  {
    // Seeds a target, a finished run, one page and one external link per host home page: the rows
    // discovery starts from.
    std::string sql = "INSERT INTO targets (root_url) VALUES ('" + site.url("/") + "');"
                      "INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'done');"
                      "INSERT INTO pages (run_id, url) VALUES (1, '" + site.url("/") + "');";
    for (const auto& host : hosts) {
      sql += "INSERT INTO page_links (run_id, page_id, to_url, link_type) VALUES (1, 1, '" + host->url("/") +
             "', 'external');";
    }
    auto g = (*db)->lock();
    if (!g.conn().exec(sql).ok()) {
      state.SkipWithError("seed rows");
      return;
    }
  }

  palvin::ServiceConfig services;
  // The client's connect-time destination check goes through is_public_or_loopback_address.
  services.discovery_address_allowed = &palvin::links::is_public_or_loopback_address;
  for (auto _ : state) {
    // A new job row each iteration, with the page budget as its cap.
    auto job = palvin::links::insert_discovery(**db, 1, kBudget);
    if (!job.ok()) {
      state.SkipWithError("job row");
      return;
    }
    palvin::crawler::CancelToken cancel;
    auto net = palvin::links::discovery_net(services, "dudezodavar/0.1", cancel);
    if (!net.ok()) {
      state.SkipWithError("client");
      return;
    }
    palvin::links::DiscoveryConfig config;
    config.discovery_id = *job;
    config.target_id = 1;
    config.max_pages = kBudget;
    config.net = std::move(*net);
    config.cancel = cancel;
    // Pauses between batches go through the services' sleep.
    config.sleep = [&services](std::chrono::milliseconds d) { services.sleep_for(d); };
    std::size_t batches = 0;
    palvin::crawler::BatchPool pool(4);
    // Each call counts as one batch; its n tasks run on a pool built with 4. The floor counts one
    // 350 ms pause per batch, e.g. 20 batches give 7 s.
    config.run_tasks = [&batches, &pool](std::size_t n, const std::function<void(std::size_t)>& task) {
      ++batches;
      pool.run(n, task);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const auto status = palvin::links::discover_backlinks(**db, config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    if (!status.ok()) {
      state.SkipWithError(status.error().display().c_str());
      return;
    }
    auto d = palvin::links::get_backlink_discovery(**db, 1);
    // Zero when the read fails or the discovery row is absent.
    const std::uint32_t pages = d.ok() && *d ? (*d)->pages_scanned : 0;
    const std::uint32_t sources = d.ok() && *d ? (*d)->sources_found : 0;
    const double floor_s = static_cast<double>(batches) * 0.350;
    const double peak_mib = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["pages"] = pages;
    state.counters["sources"] = sources;
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["floor_s"] = floor_s;
    state.counters["ratio"] = seconds / floor_s;
    state.counters["peak_rss_MiB"] = peak_mib;
    std::printf("discovery of %u pages over %d hosts (budget %u) in %zu batches: %.2f s, %.3f x the floor of %.2f s; "
                "%u sources; peak RSS %.1f MiB\n",
                pages, kHosts, kBudget, batches, seconds, seconds / floor_s, floor_s, sources, peak_mib);
    // A budget not used up means hosts were missed, so the time is not comparable to the floor.
    if (pages != kBudget) state.SkipWithError("the budget was not used up");
  }
}
BENCHMARK(BM_DiscoveryOverLoopbackHosts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
