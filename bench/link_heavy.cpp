// Peak memory and database size of whole site audits over loopback: hostile sites whose
// pages each carry 5,000 links of 900-byte URLs, either drawn from a pool of 10,000 shared
// by the site or all distinct, crawled to 1,000 pages (and 300 for a quicker look), and an
// ordinary 1,000-page site of 100 links of about 100 bytes per page. The site is served by
// one child process and each audit runs in another, so the figure is the auditing process's
// own peak resident memory; the audit's database is measured and deleted before the child
// ends. Goals: under 300 MB and a database under 1 GB for the hostile crawls, under 50 MB
// for the ordinary one. The ordinary run also prints a digest of its stored rows, to compare
// builds.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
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
  long peak_kib = 0;
  long pages = 0;
  long link_rows = 0;
  long cut_pages = 0;  // pages with the link storage note
  std::uint64_t db_bytes = 0;
  std::uint64_t rows_digest = 0;
  double seconds = 0;
  bool done = false;
};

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
std::uint64_t rows_digest(db::DbGuard& g, int port) {
  const std::string origin = fmt::format("127.0.0.1:{}", port);
  std::uint64_t h = 1469598103934665603ULL;
  const char* queries[] = {
      "SELECT url, requested_url, status_code, fetch_error, canonical_url, content_type, depth, in_sitemap, indexable, "
      "internal_authority, internal_links, external_links, unique_internal_links, unique_external_links "
      "FROM pages ORDER BY url",
      "SELECT p.url, l.to_url, l.link_type FROM page_links l JOIN pages p ON p.id = l.page_id "
      "ORDER BY p.url, l.link_type, l.to_url",
      "SELECT p.url, f.code, f.title, f.detail, f.evidence FROM findings f LEFT JOIN pages p ON p.id = f.page_id "
      "ORDER BY p.url, f.id",
  };
  for (const char* sql : queries) {
    auto q = g.conn().prepare(sql);
    if (!q.ok()) return 0;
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

// Runs one site audit in a child process and reads back its figures.
AuditFigures audit_in_child(int port, int pages) {
  int fds[2];
  AuditFigures f;
  if (pipe(fds) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    AuditFigures out;
    auto dir = std::make_unique<testing::TempDir>();
    auto db = db::open_database(dir->path());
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
      {
        auto g = (*db)->lock();
        auto q = g.conn().prepare(
            "SELECT (SELECT COUNT(*) FROM pages), (SELECT COUNT(*) FROM page_links), (SELECT status FROM runs), "
            "(SELECT COUNT(*) FROM findings WHERE evidence LIKE '%Link storage skipped%')");
        if (st.ok() && q.ok() && *q->step()) {
          out.pages = q->int64(0);
          out.link_rows = q->int64(1);
          out.done = q->text(2) == "done";
          out.cut_pages = q->int64(3);
        }
        out.rows_digest = rows_digest(g, port);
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

void run_case(benchmark::State& state, Site kind, int pages, double goal_mb) {
  int port = 0;
  const pid_t server = serve_in_child(kind, port);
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
    state.counters["db_mb"] = static_cast<double>(f.db_bytes) / 1e6;
    std::printf(
        "%s site, %d pages: peak %.1f MB (goal under %.0f MB), database %.1f MB, %ld pages and %ld link rows stored, "
        "%ld pages with links left out, rows digest %016llx, %.1f s\n",
        site_name(kind), pages, peak_mb, goal_mb, static_cast<double>(f.db_bytes) / 1e6, f.pages, f.link_rows,
        f.cut_pages, static_cast<unsigned long long>(f.rows_digest), f.seconds);
    if (!f.done || f.pages != pages) state.SkipWithError("the run did not store every page");
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

void BM_OrdinarySite1000(benchmark::State& state) { run_case(state, Site::Ordinary, 1'000, 50); }
void BM_PooledSite300(benchmark::State& state) { run_case(state, Site::Pooled, 300, 300); }
void BM_PooledSite1000(benchmark::State& state) { run_case(state, Site::Pooled, 1'000, 300); }
void BM_DistinctSite300(benchmark::State& state) { run_case(state, Site::Distinct, 300, 300); }
void BM_DistinctSite1000(benchmark::State& state) { run_case(state, Site::Distinct, 1'000, 300); }
BENCHMARK(BM_OrdinarySite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PooledSite300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PooledSite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DistinctSite300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DistinctSite1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
