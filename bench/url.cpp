// URL parsing throughput on crawl-like input: absolute URLs with mixed-case hosts, links
// joined against their page, percent-encoding and international domain names.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using palvin::url::Url;

// Relative links are parsed against the benchmark's base URL. Absolute ones are parsed with no
// base, so they must parse on their own.
struct Link {
  std::string text;
  bool relative;
};

// 100,000 links with a fixed seed, in roughly the proportions a crawl meets them.
const std::vector<Link>& corpus() {
  // Built once, on the first call, as a function-local static. Both benchmarks then share one
  // list, and building it happens before either timed loop runs. The fixed seed gives the same
  // links in every run.
  static const std::vector<Link> links = [] {
    std::mt19937 rng(20240611);
    // Returns one element of the list, picked uniformly; the distribution's upper bound is
    // inclusive, hence size minus one.
    auto pick = [&](std::initializer_list<std::string> xs) -> std::string {
      return *(xs.begin() + std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng));
    };
    // Decimal text of a uniform integer from 0 to `hi` inclusive, so num(20) yields "0" through
    // "20".
    auto num = [&](int hi) { return std::to_string(std::uniform_int_distribution<int>(0, hi)(rng)); };
    std::vector<Link> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      // `kind` runs from 0 to 99 and splits the links by range: below 30 is absolute (30%), 30 to
      // 74 is relative (45%), 75 to 89 is encoding (15%) and 90 to 99 is international (10%).
      const int kind = static_cast<int>(rng() % 100);
      std::string s;
      if (kind < 30) {  // absolute, mixed case, default port, query
        s = pick({"https://", "HTTP://", "https://"}) +
            pick({"www.Example.com", "Shop.Example.COM", "blog.example.org", "EXAMPLE.net"}) +
            pick({"", ":443", ":8080", ":80"}) + "/" + pick({"products", "Blog", "a/b/c"}) + "/" +
            pick({"item-", "post_", "Page"}) + num(99999) +
            pick({"", "?utm_source=news&id=" + num(999), "?q=a+b&page=" + num(20), "#reviews"});
        out.push_back({s, false});
      } else if (kind < 75) {  // relative links of all shapes
        // Empty picks can leave a bare path-relative name such as "item42". The "//" prefix gives
        // a scheme-relative link with its own host.
        s = pick({"/", "../", "./", "", "//cdn.Example.com/", "?", "#"}) +
            pick({"category/", "img/", "", "static/js/"}) + pick({"item", "photo", "x"}) +
            num(9999) + pick({".html", ".jpg", "", "/"}) + pick({"", "?v=" + num(99), "#top"});
        out.push_back({s, true});
      } else if (kind < 90) {  // percent-encoding and spaces
        s = std::string("https://example.com/") + pick({"search?q=hello world", "path with spaces/",
                                                       "caf\xC3\xA9/men\xC3\xBC", "a%20b/%7Euser"}) +
            num(999) + pick({"", "#frag ment", "?x=\"quoted\"&y='s'"});
        out.push_back({s, false});
      } else {  // international domain names
        // The choices mix host labels written as raw non-ASCII bytes with one label already in
        // "xn--" form.
        s = "https://" + pick({"b\xC3\xBC" "cher", "M\xC3\xBCnchen", "xn--bcher-kva",
                                            "\xE4\xBE\x8B\xE3\x81\x88"}) +
            "." + pick({"example", "de", "jp"}) + "/" + num(9999);
        out.push_back({s, false});
      }
    }
    return out;
  }();
  return links;
}

// `parsed` and `bytes` add up over every iteration, not just one.
void BM_ParseAndSerialise(benchmark::State& state) {
  const auto& links = corpus();
  const Url base = *palvin::url::parse("https://www.example.com/shop/Category/page.html?sort=asc");
  std::size_t parsed = 0, bytes = 0;
  for (auto _ : state) {
    for (const Link& link : links) {
      auto url = palvin::url::parse(link.text, link.relative ? &base : nullptr);
      if (url) {
        ++parsed;
        bytes += url->href().size();
        // Reading the hostname and passing it to DoNotOptimize keeps the parse result from being
        // optimised away.
        benchmark::DoNotOptimize(url->hostname().data());
      }
    }
  }
  // kIsRate divides the value by elapsed time. For example, 100,000 links times 10 iterations in 2
  // s reports 500,000 per second.
  state.counters["urls_per_second"] = benchmark::Counter(
      static_cast<double>(links.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  // Numerator and denominator both grow with each iteration, so the fraction stays per link. For
  // example, 95,000 parsed of 100,000 per pass gives 0.95.
  state.counters["parsed_fraction"] =
      static_cast<double>(parsed) / (static_cast<double>(links.size()) * state.iterations());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ParseAndSerialise)->Unit(benchmark::kMillisecond);

// The same links with the full serialisation copied out as a std::string, as a store would.
void BM_ParseToString(benchmark::State& state) {
  const auto& links = corpus();
  const Url base = *palvin::url::parse("https://www.example.com/shop/Category/page.html?sort=asc");
  for (auto _ : state) {
    for (const Link& link : links) {
      auto url = palvin::url::parse(link.text, link.relative ? &base : nullptr);
      if (url) {
        // Copying the serialisation is the only work added over BM_ParseAndSerialise, which only
        // reads the href's size.
        std::string href(url->href());
        benchmark::DoNotOptimize(href.data());
      }
    }
  }
  state.counters["urls_per_second"] = benchmark::Counter(
      static_cast<double>(links.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseToString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
