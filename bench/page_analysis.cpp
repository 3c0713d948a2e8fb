// Scoring and page rules over a page at the extractor's caps (250,000 characters of body
// text, 500,000 characters of JSON-LD, 5,000 links): the per-page cost of a site crawl.
#include <benchmark/benchmark.h>

#include "audit/page/page_rules.hpp"
#include "audit/page/scoring.hpp"

using namespace palvin;

namespace {

// Builds one extracted page filled to the extractor's caps, then times fact derivation, the score
// breakdown, the weighted page scores and the page rules over it on each iteration. Facts come
// first because both the breakdown and the rules take them, and the scores are computed from the
// breakdown. The page is built once, before the timed loop, so only the analysis is measured.
html::ExtractedPage capped_page() {
  html::ExtractedPage p;
  p.title = "A benchmark page title";
  p.description = std::string(120, 'd');
  p.h1 = {"Heading"};
  for (int i = 0; i < 50; ++i) {
    p.h2.push_back("What is item " + std::to_string(i) + "?");
    p.h3.push_back("Detail " + std::to_string(i));
  }
  while (p.body_text.size() < 250000) p.body_text += "lorem ipsum dolor sit amet ";
  // The loop can overshoot by up to one phrase less a character, so resize trims the body text to
  // exactly 250,000 characters.
  p.body_text.resize(250000);
  std::string block = R"({"@context":"https://schema.org","@type":"LocalBusiness","@id":"https://b.test/#b","name":")";
  block += std::string(99000, 'n');
  block += R"(","address":{},"telephone":"1","areaServed":"X","sameAs":[]})";
  // Each block is its 99,000 'n' characters plus the JSON around them, so five blocks come to just
  // under the 500,000-character JSON-LD cap.
  for (int i = 0; i < 5; ++i) p.json_ld.push_back(block);
  url::Url internal = *url::parse("https://b.test/page");
  url::Url external = *url::parse("https://elsewhere.test/page");
  // 4,000 internal links plus 1,000 external ones make up the 5,000-link cap.
  p.internal_links.assign(4000, internal);
  p.external_links.assign(1000, external);
  p.lang = "en";
  p.charset = "utf-8";
  p.canonical = "https://b.test/";
  p.viewport = true;
  return p;
}

void BM_ScoreAndRulesOfCappedPage(benchmark::State& state) {
  html::ExtractedPage page = capped_page();
  url::Url final_url = *url::parse("https://b.test/");
  std::optional<std::string> content_type = "text/html; charset=utf-8";
  std::optional<std::string> none;
  ScoringWeights weights;
  // Facts are derived inside the loop, so their cost counts as part of the per-page cost.
  for (auto _ : state) {
    audit::PageFacts facts = audit::derive_page_facts(page);
    audit::PageSignals signals{content_type, none, 120, 900000, page, 200, true, false};
    auto breakdown = audit::compute_score_breakdown(signals, facts);
    auto scores = audit::compute_page_scores(breakdown, weights, true);
    auto findings = audit::analyze_page(page, facts, 200, final_url, final_url, 900000, 120,
                                        content_type, none, none, true);
    benchmark::DoNotOptimize(scores);
    benchmark::DoNotOptimize(findings);
  }
}
BENCHMARK(BM_ScoreAndRulesOfCappedPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
