// Store reads beside the store of a link-heavy site audit. A loopback site whose pages each
// carry 5,000 distinct links of 900 bytes is audited to 300 and to 1,000 pages; all the
// while another thread asks the reads behind get_settings, list_runs and get_run in turn,
// a few milliseconds apart, and a third thread saves the settings over and over. Prints the
// slowest answer of each read (the store of the run is the long write they must not wait
// behind), the longest a save waited past the store's commit (as the reads first see the run
// done: from then on nothing the run does may hold a write, the log's cut included) and the
// longest wait for the writer's lock alone past it, the slowest save of all (one begun during
// the store waits for its transaction), and the size of the write-ahead log once the run has
// ended, with the database still open as in the app.
// Goals: every read and every wait past the commit within 100 ms, the log at most the
// database's size limit for it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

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

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct ReadFigures {
  std::array<double, 3> worst_ms{};  // get_settings, list_runs, get_run
  long rounds = 0;
  std::optional<Clock::time_point> done_at;  // when a get_run first read the run as done
};

// Asks the three reads in turn until `stop`, keeping the slowest answer of each and the
// moment the run first reads as done (its store has committed).
void poll_reads(db::DbState& db, std::int64_t run_id, const std::atomic<bool>& stop, ReadFigures& out) {
  const std::array<std::function<bool()>, 3> reads = {
      [&db] { return load_settings(db).ok(); },
      [&db] { return audit::read_runs(db, std::nullopt).ok(); },
      [&db, run_id, &out] {
        const auto run = audit::read_run(db, run_id);
        if (!out.done_at && run.ok() && std::holds_alternative<audit::StatusDone>(run->status)) {
          out.done_at = Clock::now();
        }
        return run.ok();
      },
  };
  while (!stop.load()) {
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const auto t0 = Clock::now();
      (void)reads[i]();
      out.worst_ms[i] = std::max(out.worst_ms[i], ms_between(t0, Clock::now()));
    }
    ++out.rounds;
    std::this_thread::sleep_for(kPollPause);
  }
}

// When each settings save began and ended, and when the writer's lock alone, taken and let
// go just before the save, was asked for and given.
struct SaveTimes {
  std::vector<std::pair<Clock::time_point, Clock::time_point>> saves, locks;
};

// Saves the settings until `stop`, a few milliseconds apart.
void poll_writes(db::DbState& db, const Settings& settings, const std::atomic<bool>& stop, SaveTimes& out) {
  while (!stop.load()) {
    auto t0 = Clock::now();
    { auto g = db.lock(); }
    out.locks.emplace_back(t0, Clock::now());
    t0 = Clock::now();
    (void)save_settings(db, settings);
    out.saves.emplace_back(t0, Clock::now());
    std::this_thread::sleep_for(kPollPause);
  }
}

// The longest wait of `spans` past `from`.
double worst_past(const std::vector<std::pair<Clock::time_point, Clock::time_point>>& spans,
                  std::optional<Clock::time_point> from) {
  double worst = 0;
  for (const auto& [begin, end] : spans) {
    if (from && end > *from) worst = std::max(worst, ms_between(std::max(begin, *from), end));
  }
  return worst;
}

struct WriteFigures {
  double worst_ms = 0;              // the slowest save of all (one begun during the store waits for it)
  double worst_past_commit_ms = 0;  // the longest any save waited past the store's commit
  double worst_lock_past_commit_ms = 0;  // of which for the writer's lock alone
};

WriteFigures write_figures(const SaveTimes& t, std::optional<Clock::time_point> done_at) {
  WriteFigures f;
  for (const auto& [begin, end] : t.saves) f.worst_ms = std::max(f.worst_ms, ms_between(begin, end));
  f.worst_past_commit_ms = worst_past(t.saves, done_at);
  f.worst_lock_past_commit_ms = worst_past(t.locks, done_at);
  return f;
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
    SaveTimes saves;
    std::thread poller([&] { poll_reads(**db, run_id, stop, reads); });
    std::thread saver([&] { poll_writes(**db, settings, stop, saves); });
    const auto t0 = Clock::now();
    const Status st = audit::run_site_audit(ctx, start, run_id, static_cast<std::uint32_t>(pages), false);
    const auto t_end = Clock::now();
    const double seconds = std::chrono::duration<double>(t_end - t0).count();
    stop = true;
    poller.join();
    saver.join();
    const WriteFigures writes = write_figures(saves, reads.done_at);
    // From the commit (as the reads first saw it) to the end of the store: the log's cut.
    const double tail_ms = reads.done_at ? ms_between(*reads.done_at, t_end) : -1;

    const auto path = dir.path() / db::kDatabaseFileName;
    const double wal_mb = static_cast<double>(file_bytes(path.string() + "-wal")) / 1e6;
    const double db_mb = static_cast<double>(file_bytes(path)) / 1e6;
    const double worst = *std::max_element(reads.worst_ms.begin(), reads.worst_ms.end());
    state.SetIterationTime(seconds);
    state.counters["worst_read_ms"] = worst;
    state.counters["wal_mb"] = wal_mb;
    state.counters["worst_save_past_commit_ms"] = writes.worst_past_commit_ms;
    std::printf(
        "%d pages of %d distinct links: slowest read %.1f ms (get_settings %.1f, list_runs %.1f, get_run %.1f; "
        "goal within 100 ms) over %ld rounds; write-ahead log after the run %.2f MB (limit %.1f MB), "
        "database %.1f MB, run %.1f s\n"
        "  settings saves: the longest wait past the store's commit %.1f ms (goal within 100 ms; for the "
        "writer's lock alone %.1f ms), the slowest save %.1f ms (one begun during the store waits for its "
        "transaction), %zu saves; from the commit to the end of the store %.1f ms\n",
        pages, kLinksPerPage, worst, reads.worst_ms[0], reads.worst_ms[1], reads.worst_ms[2], reads.rounds, wal_mb,
        static_cast<double>(db::kWalSizeLimitBytes) / 1e6, db_mb, seconds, writes.worst_past_commit_ms,
        writes.worst_lock_past_commit_ms, writes.worst_ms, saves.saves.size(), tail_ms);
    if (!st.ok()) state.SkipWithError("the run failed");
  }
}

void BM_ReadsBesideStore300(benchmark::State& state) { run_case(state, 300); }
void BM_ReadsBesideStore1000(benchmark::State& state) { run_case(state, 1'000); }
BENCHMARK(BM_ReadsBesideStore300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadsBesideStore1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
