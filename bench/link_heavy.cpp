// Peak memory and database size of whole site audits over loopback: hostile sites whose
// pages each carry 5,000 links of 900-byte URLs, either drawn from a pool of 10,000 shared
// by the site or all distinct, crawled to 1,000 pages (and 300 for a quicker look), and an
// ordinary 1,000-page site of 100 links of about 100 bytes per page; then six hostile
// 300-page audits at once in one process, as a user starting audits of six such sites sees.
// Each site is served by a child process of its own and the audits run in another, so the
// figure is the auditing process's own peak resident memory (VmHWM); the audits' database is
// measured and deleted before the child ends. Goals: under 300 MB and a database under 1 GB
// for one hostile crawl, under 600 MB for six at once, under 50 MB for the ordinary one. The
// ordinary run also prints a digest of its stored rows, to compare builds.
// Run one case with --benchmark_filter, e.g. --benchmark_filter=Six for the six at once.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "skip_pauses.hpp"
#include "audit/runs/live_runs.hpp"
#include "audit/runs/site_audit.hpp"
#include "audit/site/link_table.hpp"
#include "crawler/site.hpp"
#include "core/allocator.hpp"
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
constexpr int kOrdinaryLinks = 100;

enum class Site { Ordinary, Pooled, Distinct };

const char* site_name(Site s) {
  switch (s) {
    case Site::Ordinary: return "ordinary";
    case Site::Pooled: return "hostile (pooled URLs)";
    case Site::Distinct: return "hostile (distinct URLs)";
  }
  return "";
}

// About 60 bytes of path, so that a link with its origin is about 100 bytes.
std::string page_path(int i) {
  return i == 0 ? "/" : fmt::format("/articles/generated-ordinary-page-with-a-descriptive-slug-{:04}", i);
}

// A long external URL of exactly kHostileUrlBytes.
std::string long_url(int k) {
  std::string u = fmt::format("https://cdn{}.hostile.test/asset/{}/", k % 50, k);
  u.append(kHostileUrlBytes - u.size(), 'q');
  return u;
}

// Eight links into the site (so the crawl reaches every page), then 5,000 long links, from
// the pool or each one distinct in the whole site.
std::string hostile_page(int i, bool distinct) {
  std::string h = fmt::format("<!doctype html><html lang=\"en\"><head><title>Hostile page {}</title></head><body>", i);
  h.reserve(kHostileLinks * (kHostileUrlBytes + 20) + 2'000);
  for (int k = 1; k <= 8; ++k) h += fmt::format("<a href=\"{}\">page</a>", page_path((i * 8 + k) % kSitePages));
  for (int j = 0; j < kHostileLinks; ++j) {
    h += "<a href=\"";
    h += long_url(distinct ? i * kHostileLinks + j : (i * 37 + j) % kHostilePool);
    h += "\">x</a>";
  }
  return h + "</body></html>";
}

// About 16 KB with 100 links of about 100 bytes: 80 into the site, 20 to other sites.
std::string ordinary_page(int i) {
  std::string h = fmt::format(
      "<!doctype html><html lang=\"en\"><head><title>Ordinary page {}</title>"
      "<meta name=\"description\" content=\"An ordinary generated page {} of the memory benchmark.\"></head><body>",
      i, i);
  for (int k = 0; k < 80; ++k) h += fmt::format("<a href=\"{}\">page</a> ", page_path((i * 7 + k * 13 + 1) % kSitePages));
  for (int k = 0; k < kOrdinaryLinks - 80; ++k) {
    h += fmt::format("<a href=\"https://reference-{}.example.test/sources/cited-article-about-topic-{:03}\">ref</a> ", k,
                     (i + k) % 500);
  }
  while (h.size() < 16'000) h += "<p>Ordinary paragraph text of a generated page with a few sentences in it.</p>";
  return h + "</body></html>";
}

pid_t serve_in_child(Site kind, int& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    testing::FixtureServer site;
    for (int i = 0; i < kSitePages; ++i) {
      site.set_handler(page_path(i), [kind, i](const testing::ReceivedRequest&) {
        return testing::FixtureResponse::html(kind == Site::Ordinary ? ordinary_page(i)
                                                                     : hostile_page(i, kind == Site::Distinct));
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
  long pages = 0;
  long link_rows = 0;
  long cut_pages = 0;  // pages with the link storage note
  std::uint64_t rows_digest = 0;
  bool done = false;
};

// What one child process measured: its audits (one or several at once) and its peak.
struct ChildFigures {
  static constexpr int kMaxAudits = 8;
  AuditFigures audits[kMaxAudits];
  int count = 0;
  long peak_kib = 0;  // VmHWM: the process's peak resident memory
  std::uint64_t db_bytes = 0;
  double seconds = 0;
};

// The process's peak resident memory in KiB (VmHWM of /proc/self/status), 0 when unreadable.
long peak_resident_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

std::uint64_t folder_bytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

// FNV-1a over the run's page rows, links and findings, leaving out what depends on timing
// (response times and the scores that read them) and on the order fetches finish (the
// example pages of site findings), with the fixture's port left out.
std::uint64_t rows_digest(db::ReadAccess& g, std::int64_t run_id, int port) {
  const std::string origin = fmt::format("127.0.0.1:{}", port);
  std::uint64_t h = 1469598103934665603ULL;
  const char* queries[] = {
      "SELECT url, requested_url, status_code, fetch_error, canonical_url, content_type, depth, in_sitemap, indexable, "
      "internal_authority, internal_links, external_links, unique_internal_links, unique_external_links "
      "FROM pages WHERE run_id = ?1 ORDER BY url",
      "SELECT p.url, l.to_url, l.link_type FROM page_links l JOIN pages p ON p.id = l.page_id WHERE p.run_id = ?1 "
      "ORDER BY p.url, l.link_type, l.to_url",
      "SELECT p.url, f.code, f.title, f.detail, f.evidence FROM findings f LEFT JOIN pages p ON p.id = f.page_id "
      "WHERE f.run_id = ?1 ORDER BY p.url, f.id",
  };
  for (const char* sql : queries) {
    auto q = g.conn().prepare(sql);
    if (!q.ok()) return 0;
    q->bind(1, run_id);
    while (true) {
      auto more = q->step();
      if (!more.ok() || !*more) break;
      const int columns = sqlite3_column_count(q->raw());
      for (int c = 0; c < columns; ++c) {
        std::string text = q->is_null(c) ? std::string("\x01null") : q->text(c);
        for (auto at = text.find(origin); at != std::string::npos; at = text.find(origin, at)) {
          text.replace(at, origin.size(), "fixture");  // the port differs from run to run
        }
        // The example pages a site finding lists are picked in the order fetches finished.
        if (text.find("Example") != std::string::npos) text = "\x01examples";
        for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ULL;
        h = (h ^ 0xFF) * 1099511628211ULL;
      }
    }
  }
  return h;
}

AuditFigures read_figures(db::DbState& db, std::int64_t run_id, int port, const Status& st, bool digest) {
  AuditFigures out;
  auto g = db.lock();
  auto q = g.conn().prepare(
      "SELECT (SELECT COUNT(*) FROM pages WHERE run_id = ?1), "
      "(SELECT COUNT(*) FROM page_links l JOIN pages p ON p.id = l.page_id WHERE p.run_id = ?1), "
      "(SELECT status FROM runs WHERE id = ?1), "
      "(SELECT COUNT(*) FROM findings WHERE run_id = ?1 AND evidence LIKE '%Link storage skipped%')");
  if (q.ok()) q->bind(1, run_id);
  if (st.ok() && q.ok() && *q->step()) {
    out.pages = q->int64(0);
    out.link_rows = q->int64(1);
    out.done = q->text(2) == "done";
    out.cut_pages = q->int64(3);
  }
  if (digest) out.rows_digest = rows_digest(g, run_id, port);
  return out;
}

// Runs one site audit per port at once, each on its own thread, in a child process with one
// database (as the application runs them), and reads back their figures. With
// `budgets_per_run` the process budgets are as large as one per run, as before they were
// shared: the figure to compare with.
ChildFigures audits_in_child(const std::vector<int>& ports, int pages, bool budgets_per_run) {
  int fds[2];
  ChildFigures f;
  if (pipe(fds) != 0 || ports.size() > ChildFigures::kMaxAudits) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    limit_malloc_arenas();  // as the application does first thing in main
    ChildFigures out;
    out.count = static_cast<int>(ports.size());
    auto dir = std::make_unique<testing::TempDir>();
    auto db = db::open_database(dir->path());
    if (db.ok()) {
      Settings settings = default_settings();
      settings.crawl.max_pages = static_cast<std::uint32_t>(pages);
      settings.crawl.rate_limit_rps = 20.0f;
      (void)save_settings(**db, settings);
      for (int port : ports) {
        auto g = (*db)->lock();
        (void)g.conn().exec(fmt::format("INSERT INTO targets (root_url) VALUES ('http://127.0.0.1:{}/'); "
                                        "INSERT INTO runs (target_id, mode, status) "
                                        "VALUES (last_insert_rowid(), '\"SingleUrl\"', 'pending')",
                                        port));
      }
      ServiceConfig services = palvin::bench::services_skipping_pauses(4);
      const std::uint64_t runs = budgets_per_run ? ports.size() : 1;
      audit::LiveRuns live(runs * audit::kMaxProcessLinkBytes, runs * crawler::kSharedParallelFetches);
      audit::AuditContext ctx{**db, services, live};
      std::vector<Status> statuses(ports.size());
      const auto t0 = std::chrono::steady_clock::now();
      {
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < ports.size(); ++i) {
          runs.emplace_back([&, i] {
            const auto run_id = static_cast<std::int64_t>(i + 1);
            const auto entry = live.add(run_id);
            const auto start = *url::parse(fmt::format("http://127.0.0.1:{}/", ports[i]));
            statuses[i] = audit::run_site_audit(ctx, start, run_id, static_cast<std::uint32_t>(pages), false);
          });
        }
        for (auto& t : runs) t.join();
      }
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      out.peak_kib = peak_resident_kib();
      for (std::size_t i = 0; i < ports.size(); ++i) {
        // The digest is for comparing one run across builds.
        out.audits[i] = read_figures(**db, static_cast<std::int64_t>(i + 1), ports[i], statuses[i], ports.size() == 1);
      }
      db->reset();
      out.db_bytes = folder_bytes(dir->path());
    }
    dir.reset();  // the child ends with _Exit: remove what the audit wrote first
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

// `audits` audits at once, each of its own site of `kind` (one server process each).
void run_case(benchmark::State& state, Site kind, int pages, double goal_mb, int audits = 1,
              bool budgets_per_run = false) {
  std::vector<pid_t> servers;
  std::vector<int> ports;
  for (int i = 0; i < audits; ++i) {
    int port = 0;
    const pid_t server = serve_in_child(kind, port);
    if (server > 0) servers.push_back(server);
    ports.push_back(port);
  }
  const bool served = servers.size() == ports.size() &&
                      std::none_of(ports.begin(), ports.end(), [](int p) { return p <= 0; });
  for (auto _ : state) {
    if (!served) {
      state.SkipWithError("fixture server");
      break;
    }
    const ChildFigures f = audits_in_child(ports, pages, budgets_per_run);
    const double peak_mb = static_cast<double>(f.peak_kib) / 1024.0;
    long stored_pages = 0;
    long link_rows = 0;
    bool complete = f.count == audits;
    for (int i = 0; i < f.count; ++i) {
      stored_pages += f.audits[i].pages;
      link_rows += f.audits[i].link_rows;
      complete = complete && f.audits[i].done && f.audits[i].pages == pages;
    }
    state.SetIterationTime(f.seconds);
    state.counters["peak_mb"] = peak_mb;
    state.counters["goal_mb"] = goal_mb;
    state.counters["pages"] = static_cast<double>(stored_pages);
    state.counters["link_rows"] = static_cast<double>(link_rows);
    state.counters["db_mb"] = static_cast<double>(f.db_bytes) / 1e6;
    if (audits == 1) {
      const AuditFigures& a = f.audits[0];
      std::printf(
          "%s site, %d pages: peak %.1f MB (goal under %.0f MB), database %.1f MB, %ld pages and %ld link rows "
          "stored, %ld pages with links left out, rows digest %016llx, %.1f s\n",
          site_name(kind), pages, peak_mb, goal_mb, static_cast<double>(f.db_bytes) / 1e6, a.pages, a.link_rows,
          a.cut_pages, static_cast<unsigned long long>(a.rows_digest), f.seconds);
    } else {
      std::printf(
          "%d %s sites at once, %d pages each%s: peak %.1f MB (goal under %.0f MB), database %.1f MB, %.1f s\n",
          audits, site_name(kind), pages, budgets_per_run ? ", budgets per run" : "", peak_mb, goal_mb,
          static_cast<double>(f.db_bytes) / 1e6, f.seconds);
      for (int i = 0; i < f.count; ++i) {
        const AuditFigures& a = f.audits[i];
        std::printf("  audit %d: %ld pages and %ld link rows stored, %ld pages with links left out\n", i + 1,
                    a.pages, a.link_rows, a.cut_pages);
      }
    }
    std::fflush(stdout);
    if (!complete) state.SkipWithError("a run did not store every page");
  }
  for (pid_t server : servers) {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
  }
}

void BM_OrdinarySite1000(benchmark::State& state) { run_case(state, Site::Ordinary, 1'000, 50); }
void BM_PooledSite300(benchmark::State& state) { run_case(state, Site::Pooled, 300, 300); }
void BM_PooledSite1000(benchmark::State& state) { run_case(state, Site::Pooled, 1'000, 300); }
void BM_DistinctSite300(benchmark::State& state) { run_case(state, Site::Distinct, 300, 300); }
void BM_DistinctSite1000(benchmark::State& state) { run_case(state, Site::Distinct, 1'000, 300); }
// Six link-heavy audits in one process at once: the process's budgets hold for all of them.
void BM_SixDistinctSites300(benchmark::State& state) { run_case(state, Site::Distinct, 300, 600, 6); }
void BM_SixPooledSites300(benchmark::State& state) { run_case(state, Site::Pooled, 300, 600, 6); }
// The same six with a budget per run, as the budgets were before the process shared them.
void BM_SixDistinctSites300PerRun(benchmark::State& state) { run_case(state, Site::Distinct, 300, 600, 6, true); }
BENCHMARK(BM_OrdinarySite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PooledSite300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PooledSite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DistinctSite300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DistinctSite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixDistinctSites300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixPooledSites300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixDistinctSites300PerRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
