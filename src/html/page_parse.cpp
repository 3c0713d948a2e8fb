#include "html/page_parse.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "html/markup_bounds.hpp"

namespace palvin::html {

namespace {

// The calibration page's size: its parse takes a few milliseconds.
constexpr std::size_t kCalibrationBytes = 64 * 1024;
// A measure below this (a timer too coarse, a clock that did not move) is not believed.
constexpr double kMinFlatNsPerByte = 20.0;

std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// An ordinary article of about `bytes` bytes: sections of a heading, paragraphs with links
// and emphasis, and a list.
std::string ordinary_article(std::size_t bytes) {
  std::string page =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>An article</title>"
      "<meta name=description content=\"What the article is about.\"></head><body><main><article>";
  for (std::size_t i = 0; page.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    page += "<section><h2>Section " + n + "</h2><p>The text of the section reads as ordinary prose, with <a href=\"/page-" +
            n + "\">a link to page " + n + "</a> and <em>some emphasis</em> in its sentences.</p>" +
            "<p>A second paragraph holds <strong>a strong phrase</strong> and more words of plain text.</p>" +
            "<ul><li>First point</li><li>Second point</li></ul></section>\n";
  }
  return page + "</article></main></body></html>";
}

double flat_ns_per_byte() {
  static const double value = [] {
    const std::string page = ordinary_article(kCalibrationBytes);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < 3; ++i) {
      const std::int64_t start = thread_cpu_ns();
      { const Document doc = Document::parse(page); }
      best = std::min(best, thread_cpu_ns() - start);
    }
    return std::max(kMinFlatNsPerByte, static_cast<double>(best) / static_cast<double>(page.size()));
  }();
  return value;
}

}  // namespace

std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes) {
  const double work = kParseCostFactor * flat_ns_per_byte() * static_cast<double>(bytes);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kParseCpuFloor) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(work));
}

PageParse parse_page(std::string_view html, const std::atomic<bool>* cancel, const ParseCpuLimit& limit) {
  if (const auto refusal = markup_refusal(html)) return PageRefused{*refusal};
  const ParseBounds bounds{cancel, limit ? limit(html.size()) : default_parse_cpu_limit(html.size())};
  auto parsed = Document::parse(html, bounds);
  if (auto* doc = std::get_if<Document>(&parsed)) return std::move(*doc);
  if (std::get<ParseStop>(parsed) == ParseStop::cancelled) return PageParseCancelled{};
  return PageRefused{kMarkupTooCostly};
}

}  // namespace palvin::html
