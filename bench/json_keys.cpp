// The strict JSON reader on one object of many keys: a command's arguments of 1,000,000
// keys and a provider reply of 100,000 keys (about 1 MiB), read whole and refused for a
// repeated last key. Goals: under 1 s and under 100 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json_read.hpp"

namespace {

std::string object_of_keys(std::int64_t count, bool repeat_last) {
  std::string text = "{";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(repeat_last && i + 1 == count ? 0 : i) + "\":1";
  }
  return text + "}";
}

void BM_ObjectOfKeys(benchmark::State& state) {
  const bool repeat_last = state.range(1) != 0;
  const std::string text = object_of_keys(state.range(0), repeat_last);
  bool ok = false;
  for (auto _ : state) {
    auto r = palvin::json::parse_document(text);
    ok = r.ok();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(ok ? "read" : "refused");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ObjectOfKeys)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
