#include "html/page_parse.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "html/markup_bounds.hpp"

namespace palvin::html {

namespace {

// The calibration pages' size: each parse takes a few milliseconds.
constexpr std::size_t kCalibrationBytes = 64 * 1024;
// Measures below these (a clock that did not move, noise) are not believed.
constexpr double kMinNsPerByte = 10.0;
constexpr double kMinNsPerStartTag = 50.0;

std::string page_of(const std::string& piece) {
  std::string page = "<!doctype html><html><head><title>Calibration</title></head><body>";
  while (page.size() < kCalibrationBytes) page += piece;
  return page;
}

// An ordinary article: sections of a heading, paragraphs with links and emphasis, a list.
std::string ordinary_article() {
  std::string page =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>An article</title></head><body><main><article>";
  for (int i = 0; page.size() < kCalibrationBytes; ++i) {
    const std::string n = std::to_string(i);
    page += "<section><h2>Section " + n + "</h2><p>The text of the section reads as ordinary prose, with <a href=\"/page-" +
            n + "\">a link to page " + n + "</a> and <em>some emphasis</em> in its sentences.</p>" +
            "<p>A second paragraph holds <strong>a strong phrase</strong> and more words of plain text.</p>" +
            "<ul><li>First point</li><li>Second point</li></ul></section>\n";
  }
  return page;
}

// The least parse CPU of three runs, in nanoseconds.
double least_parse_ns(const std::string& page) {
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < 3; ++i) {
    const std::int64_t start = thread_cpu_ns();
    { const Document doc = Document::parse(page); }
    best = std::min(best, thread_cpu_ns() - start);
  }
  return static_cast<double>(best);
}

struct FlatCost {
  double per_byte;
  double per_start_tag;
  double article_tags_per_byte;
};

// Two ordinary pages give the two costs: one of long text in a few paragraphs, one of table
// rows of short cells (the most elements per byte that ordinary pages hold).
FlatCost measure_flat_cost() {
  std::string words;
  while (words.size() < 2'000) words += "plain words of text ";
  const std::string text = page_of("<p>" + words + "</p>\n");
  std::string elements = page_of("<table>");
  while (elements.size() < kCalibrationBytes) elements += "<tr><td>cell<td>cell<th>head";
  const double b1 = static_cast<double>(text.size());
  const double t1 = static_cast<double>(detail::measure_markup(text).start_tags);
  const double b2 = static_cast<double>(elements.size());
  const double t2 = static_cast<double>(detail::measure_markup(elements).start_tags);
  const double c1 = least_parse_ns(text);
  const double c2 = least_parse_ns(elements);
  // c1 = b1 x + t1 y and c2 = b2 x + t2 y.
  const double det = b1 * t2 - b2 * t1;
  double per_byte = (c1 * t2 - c2 * t1) / det;
  double per_start_tag = (b1 * c2 - b2 * c1) / det;
  per_byte = std::max(per_byte, kMinNsPerByte);
  per_start_tag = std::max(per_start_tag, kMinNsPerStartTag);
  const std::string article = ordinary_article();
  const double article_tags = static_cast<double>(detail::measure_markup(article).start_tags);
  return FlatCost{per_byte, per_start_tag, article_tags / static_cast<double>(article.size())};
}

const FlatCost& flat_cost() {
  static const FlatCost cost = measure_flat_cost();
  return cost;
}

}  // namespace

std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes, std::uint64_t start_tags) {
  const auto floor = std::chrono::duration_cast<std::chrono::nanoseconds>(kParseCpuFloor);
  // Up to the calibration pages' size the share drawn from the page stays under the floor:
  // no need to measure.
  if (bytes <= kCalibrationBytes) return 2 * floor;
  const FlatCost& cost = flat_cost();
  const double n = static_cast<double>(bytes);
  const double tags = std::max(static_cast<double>(start_tags), n * cost.article_tags_per_byte);
  const double flat = n * cost.per_byte + tags * cost.per_start_tag;
  return floor + std::max(floor, std::chrono::nanoseconds(static_cast<std::int64_t>(kParseCostFactor * flat)));
}

PageParse parse_page(std::string_view html, const std::atomic<bool>* cancel, const ParseCpuLimit& limit) {
  const detail::MarkupShape shape = detail::measure_markup(html);
  if (const auto refusal = markup_refusal(shape, html.size())) return PageRefused{*refusal};
  const auto cpu = limit ? limit(html.size(), shape.start_tags) : default_parse_cpu_limit(html.size(), shape.start_tags);
  auto parsed = Document::parse(html, ParseBounds{cancel, cpu});
  if (auto* doc = std::get_if<Document>(&parsed)) return std::move(*doc);
  if (std::get<ParseStop>(parsed) == ParseStop::cancelled) return PageParseCancelled{};
  return PageRefused{kMarkupTooCostly};
}

}  // namespace palvin::html
