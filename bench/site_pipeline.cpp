// The site pipeline without network or pacing over 1,000 generated pages of about 10 KB
// with 50 links each: extraction, scoring and page rules per page (as the crawl does them
// when a record arrives), site analysis, the evidence text and the one-transaction store.
// Reports CPU time per page, the store time and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audit/page/evidence.hpp"
#include "audit/site/page_condense.hpp"
#include "audit/site/site_analysis.hpp"
#include "audit/runs/site_store.hpp"
#include "crawler/site.hpp"
#include "db/db_state.hpp"
#include "html/extract.hpp"

using namespace palvin;

namespace {

constexpr int kPages = 1000;
constexpr int kLinksPerPage = 50;
constexpr const char* kStart = "https://bench.test/";

const char* const kWords[] = {"audit", "site", "search", "answer", "local", "service", "price",
                              "guide", "review", "team",  "city",   "repair", "install", "quality"};

std::string page_path(int i) { return i == 0 ? "/" : fmt::format("/page-{}", i); }

// One page of about 10 KB: a full head, headings, paragraphs, a list, JSON-LD and 50 links
// (45 internal, 5 external). Every 50th pair of pages shares a title.
std::string page_html(int i) {
  std::string h;
  h.reserve(11000);
  const int title_id = (i % 50 == 1) ? i - 1 : i;
  h += fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Generated page number {} about services</title>"
      "<meta name=\"description\" content=\"A generated page used to measure the audit pipeline, "
      "number {}, with a description of a useful length for the rules.\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"canonical\" href=\"{}{}\">"
      "<meta property=\"og:title\" content=\"Page {}\"><meta property=\"og:description\" content=\"About\">"
      "<script type=\"application/ld+json\">{{\"@context\":\"https://schema.org\",\"@type\":\"WebPage\","
      "\"@id\":\"https://bench.test/#p{}\",\"name\":\"Page {}\",\"sameAs\":[\"https://profile.test/{}\"]}}"
      "</script></head><body><header><nav>",
      title_id, i, "https://bench.test", page_path(i), i, i, i, i);
  for (int k = 0; k < kLinksPerPage; ++k) {
    if (k % 10 == 9) {
      h += fmt::format("<a href=\"https://ref{}.test/source\">Reference {}</a> ", k, k);
    } else {
      const int target = (i * 7 + k * 13 + 1) % kPages;
      h += fmt::format("<a href=\"{}\">Link to page {}</a> ", page_path(target), target);
    }
  }
  h += fmt::format("</nav></header><main><h1>Page {} heading</h1>", i);
  int w = i;
  while (h.size() < 9800) {
    h += fmt::format("<h2>What is section {} of page {}?</h2><p>", w % 17, i);
    for (int s = 0; s < 60; ++s) {
      h += kWords[(w * 31 + s * 7) % std::size(kWords)];
      h += s % 12 == 11 ? ". " : " ";
    }
    h += "</p><ul><li>One point</li><li>Another point</li></ul>";
    ++w;
  }
  h += "<img src=\"/a.png\" alt=\"A picture\"><blockquote>Quoted</blockquote></main></body></html>";
  return h;
}

url::Url U(const std::string& s) { return *url::parse(s); }

struct Corpus {
  std::vector<std::string> html;
  std::vector<url::Url> urls;
  Corpus() {
    for (int i = 0; i < kPages; ++i) {
      html.push_back(page_html(i));
      urls.push_back(U(std::string("https://bench.test") + page_path(i)));
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// What the crawl would hold right after a fetch: the fetch facts and the extracted page.
crawler::CrawledPage record_of(const url::Url& url, const std::string& html, std::uint32_t depth) {
  crawler::CrawledPage page(crawler::FrontierEntry{url, depth, false});
  page.final_url = url;
  page.status = 200;
  page.response_ms = 80;
  page.html_bytes = html.size();
  page.content_type = "text/html; charset=utf-8";
  page.document = html::extract_document(html, url);
  return page;
}

crawler::CrawledPage fetched_record(int i) {
  crawler::CrawledPage page = record_of(corpus().urls[i], corpus().html[i], i == 0 ? 0 : 1);
  page.in_sitemap = i % 3 == 0;
  return page;
}

// Extraction, scoring and page rules of every page, condensed as the crawl hook does.
audit::SiteCrawl crawl_all() {
  audit::PageCondenser condenser(true);
  crawler::CrawlOutcome outcome;
  outcome.sitemap_found = true;
  for (int i = 0; i < kPages; i += 2) outcome.sitemap_urls.insert(std::string(corpus().urls[i].href()));
  for (int i = 0; i < kPages; ++i) {
    crawler::CrawledPage page = fetched_record(i);
    condenser(page);
    outcome.pages.push_back(std::move(page));
  }
  return condenser.finish(std::move(outcome));
}

// A counter that shows the time of one page of the 1,000 processed per iteration.
benchmark::Counter per_page() {
  return benchmark::Counter(static_cast<double>(kPages),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A fresh database in `dir` with one target and one run ready to be stored.
std::pair<std::unique_ptr<db::DbState>, std::int64_t> fresh_run(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  auto db = std::move(db::open_database(dir)).value();
  auto g = db->lock();
  (void)g.conn().exec("INSERT INTO targets (root_url) VALUES ('https://bench.test/')");
  (void)g.conn().exec("INSERT INTO runs (target_id, mode, status) VALUES (1, '\"SingleUrl\"', 'scoring')");
  const std::int64_t run = g.conn().last_insert_rowid();
  return {std::move(db), run};
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ExtractScoreRulesPerPage(benchmark::State& state) {
  corpus();
  for (auto _ : state) {
    audit::SiteCrawl crawl = crawl_all();
    benchmark::DoNotOptimize(crawl.pages.data());
  }
  state.counters["per_page"] = per_page();
}
BENCHMARK(BM_ExtractScoreRulesPerPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the per-page work, to see where the time goes.
void BM_ExtractOnlyPerPage(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      html::ExtractedPage page = html::extract_document(c.html[i], c.urls[i]);
      benchmark::DoNotOptimize(page.body_text.data());
    }
  }
  state.counters["per_page"] = per_page();
}
BENCHMARK(BM_ExtractOnlyPerPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScoreRulesAndFactsPerPage(benchmark::State& state) {
  std::vector<crawler::CrawledPage> records;
  for (int i = 0; i < kPages; ++i) records.push_back(fetched_record(i));
  for (auto _ : state) {
    audit::LinkTable links;
    for (auto& r : records) {
      audit::DocumentFacts facts = audit::condense_document(*r.document, r, true, links);
      benchmark::DoNotOptimize(facts.findings.data());
    }
  }
  state.counters["per_page"] = per_page();
}
BENCHMARK(BM_ScoreRulesAndFactsPerPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyzeSite(benchmark::State& state) {
  const audit::SiteCrawl crawl = crawl_all();
  const url::Url start = U(kStart);
  for (auto _ : state) {
    audit::SiteAnalysis a = audit::analyze_site(1, start, crawl, ScoringWeights{}, true);
    benchmark::DoNotOptimize(a.scores);
  }
}
BENCHMARK(BM_AnalyzeSite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StoreRun(benchmark::State& state) {
  const audit::SiteCrawl crawl = crawl_all();
  const url::Url start = U(kStart);
  const audit::SiteAnalysis a = audit::analyze_site(1, start, crawl, ScoringWeights{}, true);
  const std::string evidence = *audit::run_evidence_json(a.evidence);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("palvin_bench_{}", ::getpid());
  for (auto _ : state) {
    state.PauseTiming();
    auto [db, run] = fresh_run(dir);
    state.ResumeTiming();
    Status st = audit::store_site_crawl(*db, run, crawl.pages, crawl.links, a, ScoringWeights{}, true, evidence);
    if (!st.ok()) state.SkipWithError(st.error().display().c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double heap_in_use_mib() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The heap held by `count` pages kept condensed against the same pages kept whole.
void compare_held_memory(benchmark::State& state, int count,
                         const std::function<crawler::CrawledPage(int)>& record) {
  double condensed = 0, documents = 0;
  for (auto _ : state) {
    const double before = heap_in_use_mib();
    {
      std::vector<audit::DocumentFacts> facts;
      audit::LinkTable links;
      for (int i = 0; i < count; ++i) {
        crawler::CrawledPage page = record(i);
        facts.push_back(audit::condense_document(*page.document, page, true, links));
      }
      condensed = heap_in_use_mib() - before;
    }
    const double between = heap_in_use_mib();
    {
      std::vector<crawler::CrawledPage> records;
      for (int i = 0; i < count; ++i) records.push_back(record(i));
      documents = heap_in_use_mib() - between;
    }
  }
  state.counters["condensed_MiB"] = condensed;
  state.counters["documents_MiB"] = documents;
}

// What the 1,000 generated pages hold.
void BM_HeldMemory(benchmark::State& state) { compare_held_memory(state, kPages, fetched_record); }
BENCHMARK(BM_HeldMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same for 100 pages near the extractor's body-text cap (about 250 KB of text each),
// where holding the documents would cost most.
void BM_HeldMemoryLargePages(benchmark::State& state) {
  constexpr int kLarge = 100;
  std::vector<std::string> html;
  for (int i = 0; i < kLarge; ++i) {
    std::string h = page_html(i);
    std::string extra = "<p>";
    while (extra.size() < 240000) extra += fmt::format("{} words of page {} go on. ", kWords[extra.size() % 14], i);
    h.insert(h.find("</main>"), extra + "</p>");
    html.push_back(std::move(h));
  }
  compare_held_memory(state, kLarge, [&](int i) { return record_of(corpus().urls[i], html[i], 1); });
}
BENCHMARK(BM_HeldMemoryLargePages)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole pipeline once, from the generated HTML to the committed run; its peak resident
// memory is that of the process so far (run this benchmark alone for the pipeline's own).
void BM_WholePipeline(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("palvin_bench_whole_{}", ::getpid());
  double store_ms = 0;
  for (auto _ : state) {
    auto [db, run] = fresh_run(dir);
    const audit::SiteCrawl crawl = crawl_all();
    const audit::SiteAnalysis a = audit::analyze_site(run, U(kStart), crawl, ScoringWeights{}, true);
    const std::string evidence = *audit::run_evidence_json(a.evidence);
    const auto t0 = std::chrono::steady_clock::now();
    Status st = audit::store_site_crawl(*db, run, crawl.pages, crawl.links, a, ScoringWeights{}, true, evidence);
    store_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!st.ok()) state.SkipWithError(st.error().display().c_str());
  }
  std::filesystem::remove_all(dir);
  state.counters["store_ms"] = store_ms;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_WholePipeline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
