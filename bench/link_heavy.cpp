// Peak memory of whole site audits over loopback: a hostile site whose pages each carry
// 5,000 links of 900-byte URLs (drawn from a pool shared by the site), crawled to 300 and
// to 1,000 pages, and an ordinary 1,000-page site. The site is served by one child process
// and each audit runs in another, so the figure is the auditing process's own peak resident
// memory. Goals: under 300 MB for the hostile crawls, under 50 MB for the ordinary one.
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

constexpr int kHostileLinks = 5'000;
constexpr std::size_t kHostileUrlBytes = 900;
constexpr int kHostilePool = 10'000;  // distinct long URLs across the whole site
constexpr int kSitePages = 1'000;

std::string page_path(int i) { return i == 0 ? "/" : fmt::format("/page-{}", i); }

// A long external URL of exactly kHostileUrlBytes.
std::string long_url(int k) {
  std::string u = fmt::format("https://cdn{}.hostile.test/asset/{}/", k % 50, k);
  u.append(kHostileUrlBytes - u.size(), 'q');
  return u;
}

// Eight links into the site (so the crawl reaches every page), then 5,000 long links.
std::string hostile_page(int i) {
  std::string h = fmt::format("<!doctype html><html lang=\"en\"><head><title>Hostile page {}</title></head><body>", i);
  h.reserve(kHostileLinks * (kHostileUrlBytes + 20) + 2'000);
  for (int k = 1; k <= 8; ++k) h += fmt::format("<a href=\"{}\">page</a>", page_path((i * 8 + k) % kSitePages));
  for (int j = 0; j < kHostileLinks; ++j) {
    h += "<a href=\"";
    h += long_url((i * 37 + j) % kHostilePool);
    h += "\">x</a>";
  }
  return h + "</body></html>";
}

// About 6 KB with 40 ordinary links.
std::string ordinary_page(int i) {
  std::string h = fmt::format(
      "<!doctype html><html lang=\"en\"><head><title>Ordinary page {}</title>"
      "<meta name=\"description\" content=\"An ordinary generated page {} of the memory benchmark.\"></head><body>",
      i, i);
  for (int k = 0; k < 35; ++k) h += fmt::format("<a href=\"{}\">page</a> ", page_path((i * 7 + k * 13 + 1) % kSitePages));
  for (int k = 0; k < 5; ++k) h += fmt::format("<a href=\"https://ref{}.test/source\">ref</a> ", k);
  while (h.size() < 6'000) h += "<p>Ordinary paragraph text of a generated page with a few sentences in it.</p>";
  return h + "</body></html>";
}

pid_t serve_in_child(bool hostile, int& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    testing::FixtureServer site;
    for (int i = 0; i < kSitePages; ++i) {
      site.set_handler(page_path(i), [hostile, i](const testing::ReceivedRequest&) {
        return testing::FixtureResponse::html(hostile ? hostile_page(i) : ordinary_page(i));
      });
    }
    const int p = site.port();
    (void)!write(fds[1], &p, sizeof p);
    close(fds[1]);
    while (true) pause();
  }
  close(fds[1]);
  (void)!read(fds[0], &port, sizeof port);
  close(fds[0]);
  return pid;
}

struct AuditFigures {
  long peak_kib = 0;
  long pages = 0;
  long link_rows = 0;
  double seconds = 0;
  bool done = false;
};

// Runs one site audit in a child process and reads back its figures.
AuditFigures audit_in_child(int port, int pages) {
  int fds[2];
  AuditFigures f;
  if (pipe(fds) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    AuditFigures out;
    testing::TempDir dir;
    auto db = db::open_database(dir.path());
    if (db.ok()) {
      Settings settings = default_settings();
      settings.crawl.max_pages = static_cast<std::uint32_t>(pages);
      settings.crawl.rate_limit_rps = 20.0f;
      (void)save_settings(**db, settings);
      const std::string start = fmt::format("http://127.0.0.1:{}/", port);
      {
        auto g = (*db)->lock();
        (void)g.conn().exec("INSERT INTO targets (root_url) VALUES ('" + start +
                             "'); INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'pending')");
      }
      ServiceConfig services = palvin::bench::services_skipping_pauses(4);
      audit::LiveRuns live;
      audit::AuditContext ctx{**db, services, live};
      const auto t0 = std::chrono::steady_clock::now();
      const Status st = audit::run_site_audit(ctx, *url::parse(start), 1, static_cast<std::uint32_t>(pages), false);
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rusage r{};
      getrusage(RUSAGE_SELF, &r);
      out.peak_kib = r.ru_maxrss;
      auto g = (*db)->lock();
      auto q = g.conn().prepare(
          "SELECT (SELECT COUNT(*) FROM pages), (SELECT COUNT(*) FROM page_links), (SELECT status FROM runs)");
      if (st.ok() && q.ok() && *q->step()) {
        out.pages = q->int64(0);
        out.link_rows = q->int64(1);
        out.done = q->text(2) == "done";
      }
    }
    (void)!write(fds[1], &out, sizeof out);
    close(fds[1]);
    std::_Exit(0);
  }
  close(fds[1]);
  (void)!read(fds[0], &f, sizeof f);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

void run_case(benchmark::State& state, bool hostile, int pages, double goal_mb) {
  int port = 0;
  const pid_t server = serve_in_child(hostile, port);
  if (server <= 0 || port <= 0) {
    state.SkipWithError("fixture server");
    return;
  }
  for (auto _ : state) {
    const AuditFigures f = audit_in_child(port, pages);
    const double peak_mb = static_cast<double>(f.peak_kib) / 1024.0;
    state.SetIterationTime(f.seconds);
    state.counters["peak_mb"] = peak_mb;
    state.counters["goal_mb"] = goal_mb;
    state.counters["pages"] = static_cast<double>(f.pages);
    state.counters["link_rows"] = static_cast<double>(f.link_rows);
    std::printf("%s site, %d pages: peak %.1f MB (goal under %.0f MB), %ld pages and %ld link rows stored, %.1f s\n",
                hostile ? "hostile" : "ordinary", pages, peak_mb, goal_mb, f.pages, f.link_rows, f.seconds);
    if (!f.done || f.pages != pages) state.SkipWithError("the run did not store every page");
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

void BM_HostileSite300(benchmark::State& state) { run_case(state, true, 300, 300); }
void BM_HostileSite1000(benchmark::State& state) { run_case(state, true, 1'000, 300); }
void BM_OrdinarySite1000(benchmark::State& state) { run_case(state, false, 1'000, 50); }
BENCHMARK(BM_OrdinarySite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileSite300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileSite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
