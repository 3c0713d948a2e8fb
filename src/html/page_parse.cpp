#include "html/page_parse.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include <gumbo.h>

#include "html/markup_bounds.hpp"

namespace palvin::html {

namespace {

// The calibration pages' size: each parse takes a few milliseconds.
constexpr std::size_t kCalibrationBytes = 64 * 1024;
// Measures below these (a clock that did not move, noise) are not believed.
constexpr double kMinFreshNsPerByte = 0.05;
// The fresh memory touched to measure its cost: five samples of 16 pages of 4 KiB.
constexpr int kFreshSamples = 5;
constexpr std::size_t kFreshSampleBytes = 64 * 1024;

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

// What touching memory never touched before costs this thread, in nanoseconds per byte: the
// page fault, the kernel's zeroing and, in a virtual machine, the host's own fault. A large
// parse's memory is fresh each time (the parse maps it and unmaps it whole). The least of a
// few samples: the cost of an undisturbed moment, as for the parse's own CPU, since other
// programs streaming memory while the calibration runs would otherwise raise the limit of
// every later page several times over.
double fresh_memory_ns_per_byte() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = kFreshSampleBytes;
  double samples[kFreshSamples];
  for (double& sample : samples) {
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return kMinFreshNsPerByte;
    auto* bytes = static_cast<volatile char*>(mapped);
    const std::int64_t start = thread_cpu_ns();
    for (std::size_t at = 0; at < length; at += page) bytes[at] = 1;
    sample = static_cast<double>(thread_cpu_ns() - start) / static_cast<double>(length);
    munmap(mapped, length);
  }
  return std::max(*std::min_element(samples, samples + kFreshSamples), kMinFreshNsPerByte);
}

// Two pages give the two costs: one of long text in a few paragraphs, and one of nothing but
// <table> start tags, one every 7 bytes (some 9,350 of them). None is closed, and a table
// start tag inside a table closes that table, so the second page's tree is a body of
// thousands of empty tables side by side, none nested. The room the cost factor leaves
// (page_parse.hpp) is reckoned against the flat cost these two pages give: a change to either
// moves every limit.
detail::FlatCost measure_flat_cost() {
  std::string words;
  while (words.size() < 2'000) words += "plain words of text ";
  const std::string text = page_of("<p>" + words + "</p>\n");
  const std::string elements = page_of("<table>");
  const auto calibrate = [](const std::string& page) {
    return detail::CalibrationPage{static_cast<double>(page.size()),
                                   static_cast<double>(detail::measure_markup(page).start_tags),
                                   least_parse_ns(page), static_cast<double>(detail::parse_memory_bytes(page))};
  };
  const std::string article = ordinary_article();
  const double article_tags = static_cast<double>(detail::measure_markup(article).start_tags);
  return detail::flat_cost_of(calibrate(text), calibrate(elements), fresh_memory_ns_per_byte(),
                              article_tags / static_cast<double>(article.size()));
}

const detail::FlatCost& flat_cost() {
  static const detail::FlatCost cost = measure_flat_cost();
  return cost;
}

}  // namespace

namespace detail {

namespace {

// Counts the parser's blocks as the parse's own memory lays them out: each rounded up to 16
// bytes, with a 16-byte head.
struct CountedMemory {
  std::size_t live = 0;
  std::size_t peak = 0;
};

void* counted_allocate(void* self, std::size_t size) {
  auto* counted = static_cast<CountedMemory*>(self);
  auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
  if (block == nullptr) std::abort();  // the parser does not check
  block[0] = (size + 15) / 16 * 16 + 16;
  counted->live += block[0];
  counted->peak = std::max(counted->peak, counted->live);
  return block + 2;
}

void counted_release(void* self, void* ptr) {
  if (ptr == nullptr) return;
  auto* block = static_cast<std::size_t*>(ptr) - 2;
  static_cast<CountedMemory*>(self)->live -= block[0];
  std::free(block);
}

}  // namespace

std::size_t parse_memory_bytes(std::string_view html) {
  CountedMemory counted;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = counted_allocate;
  options.deallocator = counted_release;
  options.userdata = &counted;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  gumbo_destroy_output(&options, output);
  return counted.peak;
}

FlatCost flat_cost_of(const CalibrationPage& text, const CalibrationPage& elements, double fresh_ns_per_byte,
                      double article_tags_per_byte) {
  // The CPU of each page's parse on fresh memory: c = bytes x + start_tags y, solved for x and y.
  const double c1 = text.cpu_ns + fresh_ns_per_byte * text.memory_bytes;
  const double c2 = elements.cpu_ns + fresh_ns_per_byte * elements.memory_bytes;
  const double det = text.bytes * elements.start_tags - elements.bytes * text.start_tags;
  const double per_byte = (c1 * elements.start_tags - c2 * text.start_tags) / det;
  const double per_start_tag = (text.bytes * c2 - elements.bytes * c1) / det;
  return FlatCost{std::max(per_byte, kMinNsPerByte), std::max(per_start_tag, kMinNsPerStartTag),
                  article_tags_per_byte};
}

std::chrono::nanoseconds parse_cpu_limit(const FlatCost& cost, std::size_t bytes, std::uint64_t start_tags) {
  const auto floor = std::chrono::duration_cast<std::chrono::nanoseconds>(kParseCpuFloor);
  const double n = static_cast<double>(bytes);
  const double tags = std::max(static_cast<double>(start_tags), n * cost.article_tags_per_byte);
  const double flat = n * cost.per_byte + tags * cost.per_start_tag;
  return floor + std::max(floor, std::chrono::nanoseconds(static_cast<std::int64_t>(kParseCostFactor * flat)));
}

}  // namespace detail

std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes, std::uint64_t start_tags) {
  // Up to the calibration pages' size the share drawn from the page stays under the floor:
  // no need to measure.
  if (bytes <= kCalibrationBytes) return 2 * std::chrono::nanoseconds(kParseCpuFloor);
  return detail::parse_cpu_limit(flat_cost(), bytes, start_tags);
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
