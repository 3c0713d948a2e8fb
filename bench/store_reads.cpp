// Store reads beside the store of a link-heavy site audit. A loopback site whose pages each
// carry 5,000 distinct links of 900 bytes is audited to 300 and to 1,000 pages; all the
// while another thread asks the reads behind get_settings, list_runs and get_run in turn,
// a few milliseconds apart, and a third thread saves the settings over and over. Prints the
// slowest answer of each read (the store of the run is the long write they must not wait
// behind), the slowest settings save while the run's pages are stored (it waits for that
// transaction) and once the run reads as done (from then on a save waits for nothing the
// run does: the log's checkpoint must not hold it), and the size of the write-ahead log once
// the run has ended, with the database still open as in the app. Goals: every read and every
// save after the store within 100 ms, the log at most the database's size limit for it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "skip_pauses.hpp"
#include "audit/runs/lifecycle.hpp"
#include "audit/runs/live_runs.hpp"
#include "audit/runs/run_reads.hpp"
#include "audit/runs/site_audit.hpp"
#include "db/db_state.hpp"
#include "settings/settings.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

using namespace palvin;

namespace {

constexpr int kLinksPerPage = 5'000;
constexpr std::size_t kLinkBytes = 900;
constexpr auto kPollPause = std::chrono::milliseconds(5);

// Page `i` of `pages`: links to the next eight pages (so the crawl reaches all of them),
// then kLinksPerPage external links that no other page carries.
std::string site_page(int i, int pages) {
  std::string h = fmt::format("<!doctype html><html lang=\"en\"><head><title>Page {}</title></head><body>", i);
  h.reserve(kLinksPerPage * (kLinkBytes + 16) + 1'000);
  for (int k = 1; k <= 8; ++k) h += fmt::format("<a href=\"/p/{}\">next</a>", (i + k) % pages);
  for (int j = 0; j < kLinksPerPage; ++j) {
    std::string u = fmt::format("https://far{}.links.test/{}/{}/", j % 40, i, j);
    u.append(kLinkBytes - u.size(), 'z');
    h += "<a href=\"" + u + "\">x</a>";
  }
  return h + "</body></html>";
}

struct ReadFigures {
  std::array<double, 3> worst_ms{};  // get_settings, list_runs, get_run
  long rounds = 0;
};

// Asks the three reads in turn until `stop`, keeping the slowest answer of each.
void poll_reads(db::DbState& db, std::int64_t run_id, const std::atomic<bool>& stop, ReadFigures& out) {
  const std::array<std::function<bool()>, 3> reads = {
      [&db] { return load_settings(db).ok(); },
      [&db] { return audit::read_runs(db, std::nullopt).ok(); },
      [&db, run_id] { return audit::read_run(db, run_id).ok(); },
  };
  while (!stop.load()) {
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)reads[i]();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      out.worst_ms[i] = std::max(out.worst_ms[i], ms);
    }
    ++out.rounds;
    std::this_thread::sleep_for(kPollPause);
  }
}

struct WriteFigures {
  double worst_during_ms = 0;  // saves begun before the run read as done
  double worst_after_ms = 0;   // saves begun once it did
  long saves = 0;
};

// Saves the settings until `stop`, a few milliseconds apart, sorting each save by whether the
// run read as done when it began.
void poll_writes(db::DbState& db, std::int64_t run_id, const Settings& settings, const std::atomic<bool>& stop,
                 WriteFigures& out) {
  while (!stop.load()) {
    const auto run = audit::read_run(db, run_id);
    const bool done = run.ok() && std::holds_alternative<audit::StatusDone>(run->status);
    const auto t0 = std::chrono::steady_clock::now();
    (void)save_settings(db, settings);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    double& worst = done ? out.worst_after_ms : out.worst_during_ms;
    worst = std::max(worst, ms);
    ++out.saves;
    std::this_thread::sleep_for(kPollPause);
  }
}

std::uint64_t file_bytes(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

void run_case(benchmark::State& state, int pages) {
  testing::FixtureServer site;
  for (int i = 0; i < pages; ++i) {
    site.set_handler(i == 0 ? "/" : fmt::format("/p/{}", i), [i, pages](const testing::ReceivedRequest&) {
      return testing::FixtureResponse::html(site_page(i, pages));
    });
  }
  for (auto _ : state) {
    testing::TempDir dir;
    auto db = db::open_database(dir.path());
    if (!db.ok()) {
      state.SkipWithError("database");
      return;
    }
    // The settings' page budget and the run row, as the start of an audit leaves them.
    Settings settings = default_settings();
    settings.crawl.max_pages = static_cast<std::uint32_t>(pages);
    (void)save_settings(**db, settings);
    audit::LiveRuns live;
    const auto start = *url::parse(site.url("/"));
    auto pending = audit::insert_pending_run(**db, live, start.href(),
                                             audit::SiteCrawlMode{static_cast<std::uint32_t>(pages)}, false);
    if (!pending.ok()) {
      state.SkipWithError("run row");
      return;
    }
    ServiceConfig services = palvin::bench::services_skipping_pauses(4);
    audit::AuditContext ctx{**db, services, live};

    std::atomic<bool> stop{false};
    ReadFigures reads;
    const std::int64_t run_id = pending->run_id;
    WriteFigures writes;
    std::thread poller([&] { poll_reads(**db, run_id, stop, reads); });
    std::thread saver([&] { poll_writes(**db, run_id, settings, stop, writes); });
    const auto t0 = std::chrono::steady_clock::now();
    const Status st = audit::run_site_audit(ctx, start, run_id, static_cast<std::uint32_t>(pages), false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    poller.join();
    saver.join();

    const auto path = dir.path() / db::kDatabaseFileName;
    const double wal_mb = static_cast<double>(file_bytes(path.string() + "-wal")) / 1e6;
    const double db_mb = static_cast<double>(file_bytes(path)) / 1e6;
    const double worst = *std::max_element(reads.worst_ms.begin(), reads.worst_ms.end());
    state.SetIterationTime(seconds);
    state.counters["worst_read_ms"] = worst;
    state.counters["wal_mb"] = wal_mb;
    state.counters["worst_save_after_ms"] = writes.worst_after_ms;
    std::printf(
        "%d pages of %d distinct links: slowest read %.1f ms (get_settings %.1f, list_runs %.1f, get_run %.1f; "
        "goal within 100 ms) over %ld rounds; write-ahead log after the run %.2f MB (limit %.1f MB), "
        "database %.1f MB, run %.1f s\n"
        "  slowest settings save once the run read as done %.1f ms (goal within 100 ms), while it was stored "
        "%.1f ms (behind the store's transaction), %ld saves\n",
        pages, kLinksPerPage, worst, reads.worst_ms[0], reads.worst_ms[1], reads.worst_ms[2], reads.rounds, wal_mb,
        static_cast<double>(db::kWalSizeLimitBytes) / 1e6, db_mb, seconds, writes.worst_after_ms,
        writes.worst_during_ms, writes.saves);
    if (!st.ok()) state.SkipWithError("the run failed");
  }
}

void BM_ReadsBesideStore300(benchmark::State& state) { run_case(state, 300); }
void BM_ReadsBesideStore1000(benchmark::State& state) { run_case(state, 1'000); }
BENCHMARK(BM_ReadsBesideStore300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadsBesideStore1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
