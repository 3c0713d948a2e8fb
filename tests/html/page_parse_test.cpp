// The parse's CPU limit drawn from the flat cost: the two calibration pages solved for a cost
// per byte and per start tag with the parse's memory counted as fresh, the parser's memory
// counted for a page, and the limit's form (its floor, the article's start tags, its growth).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "html/page_parse.hpp"

namespace palvin::html {
namespace {

using detail::CalibrationPage;
using detail::FlatCost;

// A calibration page whose CPU and memory follow per-byte and per-tag costs exactly.
CalibrationPage page_of(double bytes, double tags, double ns_per_byte, double ns_per_tag, double memory_per_byte,
                        double memory_per_tag) {
  return CalibrationPage{bytes, tags, bytes * ns_per_byte + tags * ns_per_tag,
                         bytes * memory_per_byte + tags * memory_per_tag};
}

TEST(FlatCost, SolvesTheTwoPagesWithTheirMemoryAtTheFreshCost) {
  struct Case {
    double ns_per_byte, ns_per_tag, memory_per_byte, memory_per_tag, fresh;
  };
  const Case cases[] = {
      {20, 400, 2, 300, 0},      // memory costs nothing fresh
      {20, 400, 2, 300, 0.2},    // an ordinary machine
      {20, 400, 2, 300, 8.0},    // a page fault of tens of microseconds: memory dearer than the work
      {35, 900, 1.5, 250, 1.0},
  };
  for (const Case& c : cases) {
    const CalibrationPage text = page_of(65'600, 40, c.ns_per_byte, c.ns_per_tag, c.memory_per_byte, c.memory_per_tag);
    const CalibrationPage cells = page_of(65'550, 7'000, c.ns_per_byte, c.ns_per_tag, c.memory_per_byte,
                                          c.memory_per_tag);
    const FlatCost cost = detail::flat_cost_of(text, cells, c.fresh, 0.02);
    EXPECT_NEAR(cost.per_byte, c.ns_per_byte + c.fresh * c.memory_per_byte, 1e-6) << c.fresh;
    EXPECT_NEAR(cost.per_start_tag, c.ns_per_tag + c.fresh * c.memory_per_tag, 1e-6) << c.fresh;
    EXPECT_EQ(cost.article_tags_per_byte, 0.02);
  }
}

TEST(FlatCost, MeasuresBelowBeliefAreRaised) {
  // A clock that did not move: both pages cost nothing.
  const CalibrationPage text{65'600, 40, 0, 0};
  const CalibrationPage cells{65'550, 7'000, 0, 0};
  const FlatCost cost = detail::flat_cost_of(text, cells, 0, 0.02);
  EXPECT_EQ(cost.per_byte, detail::kMinNsPerByte);
  EXPECT_EQ(cost.per_start_tag, detail::kMinNsPerStartTag);
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ParseMemory, CountsTheTreeOfThePage) {
  const std::string head = "<!doctype html><html><head><title>T</title></head><body>";
  const std::string text = head + "<p>" + repeat("plain words of text ", 5'000) + "</p>";
  const std::string cells = head + "<table>" + repeat("<tr><td>1<td>2<td>3", 5'000);
  const std::string twice = head + "<table>" + repeat("<tr><td>1<td>2<td>3", 10'000);
  const std::size_t text_memory = detail::parse_memory_bytes(text);
  const std::size_t cells_memory = detail::parse_memory_bytes(cells);
  // The text is copied into its node; every cell is an element and a text node.
  EXPECT_GE(text_memory, 100'000u);
  EXPECT_GT(cells_memory / cells.size(), 10 * (text_memory / text.size()));
  // Twice the cells take about twice the memory.
  const double growth = static_cast<double>(detail::parse_memory_bytes(twice)) / static_cast<double>(cells_memory);
  EXPECT_GT(growth, 1.8);
  EXPECT_LT(growth, 2.2);
}

TEST(ParseCpuLimit, GrowsFromItsFloorWithTheFlatCost) {
  const auto floor = std::chrono::nanoseconds(kParseCpuFloor);
  const FlatCost cost{20, 400, 0.02};
  // Small pages: twice the floor.
  EXPECT_EQ(detail::parse_cpu_limit(cost, 1'000, 10), 2 * floor);
  // Large ones: the floor and kParseCostFactor times the flat cost.
  const auto text = detail::parse_cpu_limit(cost, 5'000'000, 100'000);
  EXPECT_EQ(text, floor + std::chrono::nanoseconds(static_cast<std::int64_t>(
                              kParseCostFactor * (5'000'000 * 20.0 + 100'000 * 400.0))));
  // Fewer start tags than the article's count as the article's; more add to the limit.
  EXPECT_EQ(detail::parse_cpu_limit(cost, 5'000'000, 1), text);
  EXPECT_GT(detail::parse_cpu_limit(cost, 5'000'000, 1'000'000), text);
}

}  // namespace
}  // namespace palvin::html
