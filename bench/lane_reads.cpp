// Store reads of a real core beside slow network commands: 20 backlink checks (more than the
// 16 workers of a lane) wait on a loopback source that holds its answers for as long as the
// benchmark runs. Each of 200 iterations asks get_settings, list_runs, list_sites and get_run in
// turn; the figures are the time of one round and the slowest single read. The same rounds
// with no check waiting are the yardstick. Goal: every read within 100 ms beside the checks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core_harness.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"

namespace {

using palvin::CommandReply;
using palvin::testing::CoreHarness;
using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using palvin::testing::ReceivedRequest;
using Clock = std::chrono::steady_clock;

void BM_StoreReadsBesideWaitingChecks(benchmark::State& state) {
  const int checks = static_cast<int>(state.range(0));
  FixtureServer source("127.0.0.2");
  auto core = std::make_unique<CoreHarness>();
  {
    auto g = core->core().db().lock();
    if (!g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok()) {
      state.SkipWithError("cannot seed the store");
      return;
    }
  }
  palvin::testing::Gate gate;
  source.set_handler("/", [opened = gate.opened()](const ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(10));
    return FixtureResponse::html(R"(<a href="https://site.test/">x</a>)");
  });
  std::vector<std::future<CommandReply>> waiting;
  for (int i = 0; i < checks; ++i) {
    auto done = std::make_shared<std::promise<CommandReply>>();
    waiting.push_back(done->get_future());
    const std::string args =
        nlohmann::json{{"targetId", 1}, {"sourceUrl", source.url("/?n=" + std::to_string(i))}}.dump();
    core->core().dispatch("check_backlink", args, [done](CommandReply r) { done->set_value(std::move(r)); });
  }
  // Measure once the checks are at the source: its server runs 8 handlers at once, the other
  // checks wait in its queue, every one of them holding a worker of the lane.
  for (int i = 0; i < 3'000 && checks > 0 && source.requests().size() < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  double slowest_ms = 0;
  for (auto _ : state) {
    for (const auto& [cmd, args] : {std::pair{"get_settings", "{}"}, std::pair{"list_runs", "{}"},
                                    std::pair{"list_sites", "{}"}, std::pair{"get_run", R"({"runId":1})"}}) {
      const auto start = Clock::now();
      auto reply = core->call(cmd, args);
      benchmark::DoNotOptimize(reply);
      slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  state.counters["slowest_read_ms"] = slowest_ms;
  state.counters["checks_at_source"] = static_cast<double>(source.requests().size());
  gate.open();
  for (auto& w : waiting) w.wait();
  core.reset();
}
BENCHMARK(BM_StoreReadsBesideWaitingChecks)->Arg(0)->Arg(20)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
