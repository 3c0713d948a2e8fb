// The whole analysis of one page (the shape check, parse, extraction, facts, scores and page
// rules) on pages of about 4.5 MB (PALVIN_SHAPE_BYTES sets another size): ordinary shapes that must pass, and hostile shapes built
// to sit just under the shape check's limits (or past them, where the refusal is what is
// measured). The goal: no page costs more than twice the CPU of the ordinary page, or of the
// same page without the markup that makes it costly (the "paragraph" and "spans" pages
// beside the text-under-formatting ones). BM_ParsePage times the shape check and the parse
// alone, without the parse's CPU limit, and says whether that limit would stop it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "audit/page/page_facts.hpp"
#include "audit/page/page_rules.hpp"
#include "audit/page/scoring.hpp"
#include "html/document.hpp"
#include "html/extract.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "article_markup.hpp"

using namespace palvin;
using bench::article_section;

namespace {

// About 4.5 MB unless PALVIN_SHAPE_BYTES names another page size.
std::size_t page_size() {
  const char* v = std::getenv("PALVIN_SHAPE_BYTES");
  return v ? std::strtoull(v, nullptr, 10) : 4'500'000;
}
const std::size_t kSize = page_size();
const html::MarkupWorkLimits kLimits = html::markup_work_limits(kSize);

std::string head() {
  return "<!doctype html><html lang=en><head><meta charset=utf-8><title>Shape</title>"
         "<meta name=viewport content='width=device-width'></head><body>";
}

// Repeats `piece` until the page reaches kSize, or `times` pieces when given.
std::string fill(std::string html, const std::string& piece, std::size_t times = 0) {
  for (std::size_t i = 0; times ? i < times : html.size() + piece.size() <= kSize; ++i) html += piece;
  return html;
}

std::uint64_t less_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// An article page: head metadata, navigation and sections up to kSize.
std::string ordinary_page() {
  std::mt19937 rng(7);
  std::string html = head() + "<header><nav><ul>";
  for (int i = 0; i < 12; ++i) html += "<li><a href='/s/" + std::to_string(i) + "'>Section</a></li>";
  html += "</ul></nav></header><main>";
  while (html.size() < kSize) html += article_section(rng);
  return html + "</main></body></html>";
}

// A page of nested layout wrappers, as page builders emit them: 40 levels per section.
std::string nested_builder_page() {
  std::mt19937 rng(11);
  std::string html = head();
  while (html.size() < kSize) {
    html += repeat("<div class='wrap'>", 40) + article_section(rng) + repeat("</div>", 40);
  }
  return html;
}

// Tags with `n` distinct attributes each, as many as the attribute measure allows, then
// ordinary content.
std::string attributes_page(std::size_t n, std::size_t name_length) {
  std::string tag = "<i";
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "a" + std::to_string(i);
    if (name.size() < name_length) name.insert(1, name_length - name.size(), 'x');
    tag += " " + name + "=v";
  }
  tag += ">x</i>";
  const std::size_t fits = kLimits.attribute_work * 9 / 10 / (n * n);
  std::string html = fill(head(), tag, std::min(fits, kSize / tag.size()));
  std::mt19937 rng(3);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// Trees `depth` levels deep side by side, as many as the nesting measure allows.
std::string deep_trees_page(std::size_t depth) {
  const std::string tree = repeat("<div>", depth) + "x" + repeat("</div>", depth);
  // Each start tag searches the whole stack for a <p> to close, each end tag finds its div on top.
  const std::size_t per_tree = depth * (depth + 1) / 2;
  const std::size_t fits = kLimits.nesting_work * 9 / 10 / per_tree;
  std::string html = fill(head(), tree, std::min(fits, kSize / tree.size()));
  std::mt19937 rng(5);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// One tree 4,000 levels deep whose innermost element holds text and links side by side.
std::string deep_and_wide_page() {
  std::string html = head() + repeat("<div>", 4'000);
  // Each link searches the stack twice when it closes, and each character of its text once.
  const std::size_t tags = std::min<std::uint64_t>(less_or_zero(kLimits.nesting_work * 9 / 10, 4'000 * 4'000 / 2) /
                                                       4'000 / 2,
                                                   kLimits.text_work * 9 / 10 / 4'001 / 4);
  html = fill(html, "<a href=/x>link</a>", tags);
  return fill(html, "text between the links of a deep page ");
}

// Formatting elements left open in a block, re-created before each later paragraph, as
// many as the limits allow; their end tags then take them off the list, and ordinary
// content fills the page.
std::string reopened_page(std::size_t open) {
  std::string html = head() + "<div>";
  for (std::size_t i = 0; i < open; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "</div>";
  // Each paragraph re-creates them all; the end tags at the end search the list.
  const std::size_t paragraphs = std::min(kLimits.reopened * 9 / 10 / open,
                                          less_or_zero(kLimits.nesting_work * 9 / 10, open * open / 2) /
                                              (open * open / 2 + 2 * open));
  html = fill(html, "<p>x</p>", paragraphs) + repeat("</b>", open);
  std::mt19937 rng(9);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// Headings nested through blocks, then text that each of them gathers.
std::string nested_headings_page(std::size_t levels) {
  return fill(head() + repeat("<h2><div>", levels), "words inside every open heading ");
}

// Long attribute values: a few megabytes in title and href values.
std::string long_values_page() {
  const std::string value(550'000, 'v');
  std::string html = head();
  for (int i = 0; i < 4; ++i) html += "<a href='/" + value + "' title='" + value + "'>x</a>";
  return html;
}

// Links wrapped around blocks, each open around the next (each new link runs the adoption
// agency for the last down the stack).
std::string links_around_blocks_page() {
  const std::size_t depth = 3'900;  // two levels per repeat
  const std::size_t spans = less_or_zero(kLimits.nesting_work * 9 / 10, depth * depth) / depth / 2;
  return fill(head() + repeat("<a href=/x><div>", depth / 2), "<span>text</span>", spans);
}

// Text inside `inner` below `depth` nested divs: while a formatting element is open, the
// tree builder looks for it among the open elements before every character of text. As
// much text goes inside as the text measure allows (90 %), the rest of the page is text
// after it; with "p" for `tag` it is the same page without the formatting element.
std::string deep_text_page(std::size_t depth, const std::string& tag, const std::string& attributes = "") {
  const std::string words = "words of a long text below a deep tree ";
  const std::size_t inside = std::min(kLimits.text_work * 9 / 10 / (depth + 1) / words.size(), kSize / words.size());
  std::string html = fill(head() + repeat("<div>", depth) + "<" + tag + attributes + ">", words, inside);
  return fill(html + "</" + tag + ">", words);
}

// Links nested through table cells (a cell starts a new list of formatting elements, so
// each link stays open inside the next), text inside the innermost one as far as the text
// measure allows, then text after it; with "span" for `tag` the same page without links.
std::string links_through_cells_page(std::size_t levels, const std::string& tag) {
  const std::string words = "words of a long text in the last link ";
  const std::size_t position = levels * 5;  // table, tbody, tr, td and the link per level
  const std::size_t inside = std::min(kLimits.text_work * 9 / 10 / position / words.size(), kSize / words.size());
  std::string html = head() + repeat("<table><tr><td><" + tag + " href=/x>", levels);
  return fill(fill(html, words, inside) + "</" + tag + ">", words);
}

// An article inside `depth` nested layout divs, with a bold left open before it: the bold
// is re-created inside every block after it, so its text searches the open elements down
// to that depth.
std::string deep_article_with_open_bold(std::size_t depth) {
  std::mt19937 rng(13);
  std::string html = head() + "<p><b>Note:</p>" + repeat("<div class='wrap'>", depth);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// An article of about 1 MB inside `depth` nested divs, then ordinary sections.
std::string deep_article_page(std::size_t depth) {
  std::mt19937 rng(17);
  std::string html = head() + repeat("<div>", depth);
  while (html.size() < 1'000'000) html += article_section(rng);
  html += repeat("</div>", depth);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// Text inside the markup `open` (of `levels` elements, the last of them at `position`) below
// `depth` nested divs, as far as the text measure allows (90 %), then text after it: for
// formatting elements that break out of svg, sit in its integration points or in MathML.
std::string deep_open_text_page(std::size_t depth, const std::string& open, std::size_t position,
                                const std::string& close) {
  const std::string words = "words of a long text below a deep tree ";
  const std::size_t inside = std::min(kLimits.text_work * 9 / 10 / (position + 1) / words.size(), kSize / words.size());
  std::string html = fill(head() + repeat("<div>", depth) + open, words, inside);
  return fill(html + close, words);
}

// `pairs` repeats of `pair` (each nesting one element inside the last), text inside the
// innermost as far as the text measure allows, then `pairs` end tags and text after them.
std::string nested_pairs_page(const std::string& pair, std::size_t pairs, const std::string& end_tag) {
  const std::string words = "words of a long text inside nested pairs ";
  const std::size_t inside = std::min(kLimits.text_work * 9 / 10 / pairs / words.size(), kSize / words.size());
  std::string html = fill(head() + repeat(pair, pairs), words, inside);
  return fill(html + repeat(end_tag, pairs), words);
}

// Paragraphs of misnested formatting, as editors leave them: `blocks` of them, then an
// article (all blocks when 0). The parser leaves one element of each open, so a page of
// nothing else grows deep and its text costly.
std::string misnested_blocks_page(std::size_t blocks) {
  const std::string block = "<b><i><u><s><em><p>" + repeat("words of text ", 50) + "</b></i>" +
                            repeat("more words ", 50) + "</u></s>" + repeat("other words ", 50) + "</em></p>";
  std::string html = fill(head(), block, blocks);
  std::mt19937 rng(23);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

// An article whose every section sits inside `depth` layout wrappers.
std::string wrapped_article_page(std::size_t depth) {
  std::mt19937 rng(19);
  std::string html = head() + repeat("<div class='wrap'>", depth);
  while (html.size() < kSize) html += article_section(rng);
  return html;
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {"ordinary article", ordinary_page},
      {"ordinary nested builder", nested_builder_page},
      {"ordinary unclosed paragraphs", [] { return fill(head(), "<p>paragraph text that is never closed "); }},
      {"ordinary unclosed list items", [] { return fill(head() + "<ul>", "<li>an item of a long list "); }},
      {"ordinary table cells", [] { return fill(head() + "<table>", "<tr><td>cell<td>cell<th>head"); }},
      {"ordinary unclosed links", [] { return fill(head(), "<a href=/x>a link that is not closed "); }},
      {"ordinary unclosed bold", [] { return fill(head(), "<p><b>bold text left open</p>"); }},
      {"ordinary generated elements", [] { return fill(head(), "<i></i>"); }},
      {"attributes 64 per tag", [] { return attributes_page(64, 2); }},
      {"attributes 512 per tag", [] { return attributes_page(512, 2); }},
      {"attributes 4096 per tag", [] { return attributes_page(4'096, 2); }},
      {"attributes 4096 long names", [] { return attributes_page(4'096, 24); }},
      {"attributes 100000 on one tag (refused)", [] { return attributes_page(100'000, 8); }},
      {"deep trees 256", [] { return deep_trees_page(256); }},
      {"deep trees 1024", [] { return deep_trees_page(1'024); }},
      {"deep trees 4000", [] { return deep_trees_page(4'000); }},
      {"deep and wide", deep_and_wide_page},
      {"nested divs 100000 (refused)", [] { return head() + repeat("<div>", 100'000); }},
      {"reopened formatting 3", [] { return reopened_page(3); }},
      {"reopened formatting 1000", [] { return reopened_page(1'000); }},
      {"reopened formatting 4000", [] { return reopened_page(4'000); }},
      {"nested headings 4", [] { return nested_headings_page(4); }},
      {"long attribute values", long_values_page},
      {"text moved out of a table", [] { return fill(head() + "<table>", "x<b>y</b>"); }},
      {"formatting left open in cells", [] { return fill(head() + "<table><tr>", "<td><b><i><u>x"); }},
      {"unclosed nobr", [] { return fill(head(), "<nobr>x"); }},
      {"deeply nested JSON-LD", [] {
         return fill(head() + "<script type='application/ld+json'>" + repeat("[", 499'000) + repeat("]", 499'000) +
                         "</script>",
                     "<p>text after the structured data</p>");
       }},
      {"JSON-LD of many keys", [] {
         std::string block = "{";
         for (int i = 0; i < 45'000; ++i) block += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"https://x.test/\"";
         return fill(head() + "<script type='application/ld+json'>" + block + "}</script>",
                     "<p>text after the structured data</p>");
       }},
      {"links around blocks (refused)", links_around_blocks_page},
      {"ordinary nested builder, a bold left open", [] { return deep_article_with_open_bold(40); }},
      {"ordinary article 300 divs deep", [] { return deep_article_page(300); }},
      {"text in a paragraph below 300 divs", [] { return deep_text_page(300, "p"); }},
      {"text in bold below 300 divs", [] { return deep_text_page(300, "b"); }},
      {"text in a paragraph below 4090 divs", [] { return deep_text_page(4'090, "p"); }},
      {"text in bold below 4090 divs", [] { return deep_text_page(4'090, "b"); }},
      {"text in a link below 4090 divs", [] { return deep_text_page(4'090, "a", " href=/x"); }},
      {"text in spans through 819 table cells", [] { return links_through_cells_page(819, "span"); }},
      {"text in links through 819 table cells", [] { return links_through_cells_page(819, "a"); }},
      {"ordinary article inside 300 wrappers", [] { return wrapped_article_page(300); }},
      {"ordinary misnested formatting blocks", [] { return misnested_blocks_page(40); }},
      {"misnested formatting blocks all through (refused)", [] { return misnested_blocks_page(0); }},
      {"text in bold out of svg below 4090 divs", [] { return deep_open_text_page(4'090, "<svg><b>", 4'090, "</b>"); }},
      {"text in bold in foreignObject below 4090 divs",
       [] { return deep_open_text_page(4'090, "<svg><foreignObject><b>", 4'092, "</b></foreignObject></svg>"); }},
      {"text in bold in MathML mi below 4090 divs",
       [] { return deep_open_text_page(4'090, "<math><mi><b>", 4'092, "</b></mi></math>"); }},
      {"text in a paragraph in foreignObject below 4090 divs",
       [] { return deep_open_text_page(4'090, "<svg><foreignObject><p>", 4'092, "</p></foreignObject></svg>"); }},
      {"text in 4090 svg and bold pairs", [] { return nested_pairs_page("<svg><b>", 4'090, "</b>"); }},
      {"text in 4090 svg and span pairs", [] { return nested_pairs_page("<svg><span>", 4'090, "</span>"); }},
      {"text in 4090 stray cell and underline pairs", [] { return nested_pairs_page("<th><u>", 4'090, "</u>"); }},
      {"text in 4090 stray cell and span pairs", [] { return nested_pairs_page("<th><span>", 4'090, "</span>"); }},
      {"text after 2048 select and template pairs", [] { return fill(head() + repeat("<select><template>", 2'048), "words of a long text "); }},
      {"text after 2048 span and em pairs", [] { return fill(head() + repeat("<span></span><em></em>", 2'048), "words of a long text "); }},
      {"svg and bold pairs 8190 (refused)", [] { return fill(head() + repeat("<svg><b>", 8'190), "words "); }},
      {"select and template pairs 8190 (refused)", [] { return fill(head() + repeat("<select><template>", 8'190), "words "); }},
      {"all text in bold below 4090 divs (refused)", [] {
         return fill(head() + repeat("<div>", 4'090) + "<b>", "words of a long text below a deep tree ");
       }},
      // Found by bench_shape_search: beyond the shape check's model, given up at the parse's
      // CPU limit.
      {"breakouts below 1000 foreignObject (stopped)", [] {
         return fill(head() + repeat("<svg><foreignObject>", 1'000) + repeat("<mrow><svg></mglyph><text><br>", 40),
                     "</text><br>");
       }},
      {"breakout tags alone (its control)", [] { return fill(head(), "</text><br>"); }},
  };
  return list;
}

// What a site audit does with one fetched page (the parse under the application's CPU
// limit).
bool analyse(const std::string& html, const url::Url& page_url) {
  auto parsed = html::parse_page(html, nullptr);
  if (!std::holds_alternative<html::Document>(parsed)) return false;
  const html::ExtractedPage page = html::extract_document(std::get<html::Document>(parsed), page_url);
  const audit::PageFacts facts = audit::derive_page_facts(page);
  const std::optional<std::string> content_type = "text/html";
  const std::optional<std::string> none;
  audit::PageSignals signals{content_type, none, 100, html.size(), page, 200, true, false};
  auto breakdown = audit::compute_score_breakdown(signals, facts);
  auto findings = audit::analyze_page(page, facts, 200, page_url, page_url, html.size(), 100, content_type, none, none,
                                      false);
  benchmark::DoNotOptimize(breakdown);
  benchmark::DoNotOptimize(findings);
  return true;
}

void BM_AnalysePage(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  const std::string html = shape.make();
  const url::Url page_url = *url::parse("https://www.example.com/page");
  bool analysed = false;
  for (auto _ : state) analysed = analyse(html, page_url);
  const auto m = html::detail::measure_markup(html);
  state.SetLabel(std::string(shape.name) + (analysed ? "" : ": refused") + " depth=" + std::to_string(m.depth) +
                 " attrs=" + std::to_string(m.attributes) + " nesting=" + std::to_string(m.nesting_work) +
                 " attr_work=" + std::to_string(m.attribute_work) + " reopened=" + std::to_string(m.reopened) + " text_work=" + std::to_string(m.text_work) +
                 " headings=" + std::to_string(m.headings));
  state.counters["MB"] = static_cast<double>(html.size()) / 1e6;
}

// The shape check and the parse alone, without the parse's CPU limit: what the parser costs.
// The label says what the application does with the page (refused by the shape check,
// stopped at the CPU limit, or parsed); limit_ms is that limit for the page's size.
void BM_ParsePage(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  const std::string html = shape.make();
  bool parsed = false;
  for (auto _ : state) {
    parsed = !html::markup_refusal(html);
    if (parsed) benchmark::DoNotOptimize(html::Document::parse(html));
  }
  const auto watched = html::parse_page(html, nullptr);
  const char* outcome = std::holds_alternative<html::Document>(watched)                               ? ""
                        : std::get<html::PageRefused>(watched).message == html::kMarkupTooCostly ? ": stopped"
                                                                                                 : ": refused";
  state.SetLabel(std::string(shape.name) + outcome);
  const auto limit = html::default_parse_cpu_limit(html.size(), html::detail::measure_markup(html).start_tags);
  state.counters["limit_ms"] = static_cast<double>(limit.count()) / 1e6;
}

}  // namespace

BENCHMARK(BM_ParsePage)->DenseRange(0, static_cast<int>(shapes().size()) - 1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AnalysePage)->DenseRange(0, static_cast<int>(shapes().size()) - 1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
