// CPU time per page of a real site audit over loopback: fetch, extract, score, page rules,
// site analysis and the stored run, for a generated 500-page site served by a separate
// process (so only the auditing process's CPU is counted). Pacing is skipped by a clock
// that jumps over every pause; everything else is the production flow. Goal: at most 2 ms
// of CPU per page.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "skip_pauses.hpp"
#include "audit/runs/live_runs.hpp"
#include "audit/runs/site_audit.hpp"
#include "core/service_config.hpp"
#include "settings/settings.hpp"
#include "db/db_state.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

using namespace palvin;

namespace {

// Page count of the site, also the crawl cap, the divisor of CPU per page and the count the stored
// run must show.
constexpr int kPages = 500;
constexpr double kGoalMsPerPage = 2.0;

std::string page_path(int i) { return i == 0 ? "/" : fmt::format("/page-{}", i); }

// About 8 KB: a full head, headings, paragraphs and 30 links across the site.
std::string page_html(int i) {
  std::string h = fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page {} of the loopback site</title>"
      "<meta name=\"description\" content=\"Generated page {} for measuring the CPU time of a site audit.\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"canonical\" href=\"{}\"></head><body><nav>",
      i, i, page_path(i));
  for (int k = 0; k < 30; ++k) {
    // Thirty targets spread over the site: page 0 links to 1, 14, 27 and on in steps of 13; page 1
    // starts at 8.
    const int target = (i * 7 + k * 13 + 1) % kPages;
    h += fmt::format("<a href=\"{}\">Link to page {}</a> ", page_path(target), target);
  }
  h += fmt::format("</nav><main><h1>Page {}</h1>", i);
  // Whole sections are added until the page reaches 8000 bytes, so it ends slightly above that.
  while (h.size() < 8000) {
    h += "<h2>What does this section explain?</h2><p>Generated paragraph text for the crawl benchmark, "
         "long enough to look like an ordinary page with a few sentences of content. It answers a "
         "question and lists a few points.</p><ul><li>One</li><li>Two</li></ul>";
  }
  return h + "</main></body></html>";
}

// Serves the site from a child process until killed; returns its pid and port.
std::pair<pid_t, int> serve_site_in_child() {
  int fds[2];
  // On pipe failure the pair {-1, 0} tells the caller to skip.
  if (pipe(fds) != 0) return {-1, 0};
  const pid_t pid = fork();
  // The child builds and serves the site itself, so serving costs land in its CPU time and not in
  // RUSAGE_SELF of the auditing process; it pauses until the SIGKILL after the benchmark.
  if (pid == 0) {
    close(fds[0]);
    testing::FixtureServer site;
    for (int i = 0; i < kPages; ++i) site.set(page_path(i), testing::FixtureResponse::html(page_html(i)));
    site.set("/robots.txt", testing::FixtureResponse::text("User-agent: *\nAllow: /\n"));
    const int port = site.port();
    (void)!write(fds[1], &port, sizeof port);
    close(fds[1]);
    while (true) pause();
  }
  // With its own write end closed, the parent's read returns end-of-file if the child exits
  // without writing, leaving port 0; otherwise the read waits until the server has its port.
  close(fds[1]);
  int port = 0;
  (void)!read(fds[0], &port, sizeof port);
  close(fds[0]);
  return {pid, port};
}

// User plus system time of this process; seconds and microseconds are summed separately, e.g. 1 s
// 600000 µs user and 0 s 500000 µs system give 1 + 1.1 = 2.1 s.
double cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_SiteAuditCpuPerPage(benchmark::State& state) {
  const auto [pid, port] = serve_site_in_child();
  // Fork failure also shows up here: the parent then reads end-of-file and gets port 0.
  if (pid <= 0 || port <= 0) {
    state.SkipWithError("fixture server");
    return;
  }
  for (auto _ : state) {
    // A fresh directory and database each iteration, so the count of pages below is this run's
    // alone.
    testing::TempDir dir;
    auto db = db::open_database(dir.path());
    if (!db.ok()) {
      state.SkipWithError("database");
      break;
    }
    Settings settings = default_settings();
    // The rate of 20 would pace the crawl; the pause-skipping services built below keep that
    // pacing out of the wall time.
    settings.crawl.max_pages = kPages;
    settings.crawl.rate_limit_rps = 20.0f;
    (void)save_settings(**db, settings);
    const std::string start = fmt::format("http://127.0.0.1:{}/", port);
    {
      auto g = (*db)->lock();
      (void)g.conn().exec("INSERT INTO targets (root_url) VALUES ('" + start +
                           "'); INSERT INTO runs (target_id, mode, status) VALUES (1, "
                           "'{\"SiteCrawl\":{\"max_pages\":500}}', 'pending')");
    }
    ServiceConfig services = palvin::bench::services_skipping_pauses(4);
    audit::LiveRuns live;
    audit::AuditContext ctx{**db, services, live};

    // CPU and wall clock are sampled around the audit call only, so page generation, database
    // setup and the read-back fall outside.
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // Run id 1 is the run row inserted just above.
    const Status st = audit::run_site_audit(ctx, *url::parse(start), 1, kPages, false);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    if (!st.ok()) {
      state.SkipWithError(st.error().display().c_str());
      break;
    }
    std::string stored;
    {
      auto g = (*db)->lock();
      // The row reads as the page count and the run status, e.g. "500 done".
      auto q = g.conn().prepare("SELECT (SELECT COUNT(*) FROM pages) || ' ' || (SELECT status FROM runs)");
      if (q.ok() && *q->step()) stored = q->text(0);
    }
    // 0.8 s of CPU gives 800 ms over 500 pages, 1.6 ms per page, within the 2 ms goal.
    const double ms_per_page = cpu * 1000.0 / kPages;
    state.SetIterationTime(wall);
    state.counters["cpu_ms_per_page"] = ms_per_page;
    state.counters["goal_ms_per_page"] = kGoalMsPerPage;
    state.counters["wall_s"] = wall;
    std::printf("site audit of %d loopback pages: %.3f ms CPU per page (goal %.1f), %.2f s wall, stored %s\n",
                kPages, ms_per_page, kGoalMsPerPage, wall, stored.c_str());
    if (stored != fmt::format("{} done", kPages)) state.SkipWithError("the run did not store every page");
  }
  // Reached after the loop, including the early breaks, so the server child is killed and then
  // reaped.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_SiteAuditCpuPerPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
