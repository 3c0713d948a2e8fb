// Extraction throughput on generated pages of about 10 KB and 1 MB: the HTML parse alone
// and the parse followed by the one-walk extraction, in bytes per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "html/extract.hpp"
#include "html/markup_bounds.hpp"

namespace {

// A page with the usual furniture: head metadata, JSON-LD, navigation, and then article
// sections (headings, paragraphs with links, lists, images, a table) until `size` bytes.
std::string generated_page(std::size_t size) {
  std::mt19937 rng(7);
  const auto n = [&](int hi) { return std::to_string(std::uniform_int_distribution<int>(0, hi)(rng)); };
  std::string html =
      "<!doctype html><html lang=en><head><meta charset=utf-8>"
      "<meta name=viewport content='width=device-width, initial-scale=1'>"
      "<title>Generated page for the extraction benchmark</title>"
      "<meta name=description content='A page of generated sections.'>"
      "<link rel=canonical href='https://www.example.com/page'>"
      "<meta property='og:title' content='Generated'>"
      "<script type='application/ld+json'>{\"@context\":\"https://schema.org\",\"@type\":"
      "\"Article\",\"url\":\"https://www.example.com/page\"}</script>"
      "<style>body{font-family:sans-serif}</style></head><body><header><nav><ul>";
  for (int i = 0; i < 12; ++i) {
    html += "<li><a href='/section/" + std::to_string(i) + "'>Section " + std::to_string(i) +
            "</a></li>";
  }
  html += "</ul></nav></header><main>";
  while (html.size() < size) {
    html += "<section><h2>How does part " + n(999) + " work?</h2><p>Lorem ipsum dolor sit amet, "
            "consectetur <a href='/topic/" + n(500) + "'>adipiscing</a> elit, sed do eiusmod "
            "tempor incididunt ut <b>labore</b> et dolore magna aliqua. Ut enim ad minim veniam, "
            "quis nostrud <a href='https://other.example.org/ref/" + n(99) + "' rel=nofollow>"
            "exercitation</a> ullamco laboris.</p><h3>Details</h3><ul><li>First point</li>"
            "<li>Second point</li></ul><img src='/img/" + n(99) + ".png' alt='Figure " + n(9) +
            "'><table><tr><td>a</td><td>" + n(9999) + "</td></tr></table>"
            "<blockquote>Quoted text</blockquote></section>\n";
  }
  html += "</main><footer><a href='/about' title='About us'></a></footer></body></html>";
  return html;
}

const palvin::url::Url& base() {
  static const palvin::url::Url u = *palvin::url::parse("https://www.example.com/page");
  return u;
}

void BM_Parse(benchmark::State& state) {
  const std::string html = generated_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = palvin::html::Document::parse(html);
    benchmark::DoNotOptimize(doc.document_node());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_ParseAndExtract(benchmark::State& state) {
  const std::string html = generated_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto page = palvin::html::extract_document(html, base());
    benchmark::DoNotOptimize(page.body_text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

}  // namespace

BENCHMARK(BM_Parse)->Arg(10 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndExtract)->Arg(10 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// The shape check on the hostile pages it exists for (each refused before parsing): one
// element with 100,000 attributes (about 4.7 MB) and 100,000 nested elements; and on an
// ordinary 1 MiB page, which it passes.
void BM_MarkupShapeCheck(benchmark::State& state) {
  std::string html;
  switch (state.range(0)) {
    case 0:
      html = "<div";
      for (int i = 0; i < 100'000; ++i) html += " data-attr-" + std::to_string(i) + "=\"vvvvvvvvvvvvvvvvvvvvvvvvvvvvv\"";
      html += ">x</div>";
      break;
    case 1:
      for (int i = 0; i < 100'000; ++i) html += "<div>";
      break;
    default:
      html = generated_page(1024 * 1024);
  }
  std::optional<std::string_view> refusal;
  for (auto _ : state) {
    refusal = palvin::html::markup_refusal(html);
    benchmark::DoNotOptimize(refusal);
  }
  state.SetLabel(refusal ? std::string(*refusal) : "passed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_MarkupShapeCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
