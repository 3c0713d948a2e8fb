// A parse given up halfway: by its CPU limit, by a cancel from another thread, before it
// starts; again and again on one thread (the signal mask and the jump target must be sound
// after each stop); with every block of the abandoned tree freed (the sanitizer build's leak
// check sees any left).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "html/document.hpp"
#include "html/extract.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "html/parse_watch.hpp"
#include "support/costly_markup.hpp"

namespace palvin::html {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string costly_page() { return testing::costly_markup(); }

std::string ordinary_page() {
  std::string html = "<!DOCTYPE html><html lang=en><head><title>T</title></head><body><h1>Head</h1>";
  for (int i = 0; i < 200; ++i) {
    html += "<h2>Part " + std::to_string(i) + "</h2><p>Text with <a href=\"/p" + std::to_string(i) +
            "\">a link</a> and <b>bold <i>words</i></b>.</p><ul><li>one<li>two</ul>";
  }
  return html;
}

url::Url base() { return *url::parse("https://example.com/a/"); }

TEST(ParseWatch, TheFoundShapePassesTheShapeCheckSoOnlyTheWatchBoundsIt) {
  EXPECT_EQ(markup_refusal(costly_page()), std::nullopt);
}

TEST(ParseWatch, AParsePastItsCpuLimitIsGivenUpAgainAndAgainOnOneThread) {
  const std::string hostile = costly_page();
  const std::string ordinary = ordinary_page();
  const std::string expected = extract_document(ordinary, base()).body_text;
  const std::atomic<bool> never{false};
  // Limits of 1 to 20 ms stop the parse at different points of its work: inside the parser,
  // or inside its allocator (where the stop waits for the allocation to end).
  for (int round = 0; round < 20; ++round) {
    auto stopped = Document::parse(hostile, ParseBounds{nullptr, std::chrono::milliseconds(1 + round)});
    ASSERT_TRUE(std::holds_alternative<ParseStop>(stopped)) << round;
    EXPECT_EQ(std::get<ParseStop>(stopped), ParseStop::too_costly);
    // Between stops, a watched parse within its limit gives the whole tree.
    auto parsed = Document::parse(ordinary, ParseBounds{&never, std::chrono::hours(1)});
    ASSERT_TRUE(std::holds_alternative<Document>(parsed)) << round;
    EXPECT_EQ(extract_document(std::get<Document>(parsed), base()).body_text, expected);
  }
}

TEST(ParseWatch, ACancelFromAnotherThreadEndsTheParse) {
  const std::string hostile = costly_page();
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel.store(true);
  });
  auto stopped = Document::parse(hostile, ParseBounds{&cancel, {}});
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<ParseStop>(stopped));
  EXPECT_EQ(std::get<ParseStop>(stopped), ParseStop::cancelled);
}

TEST(ParseWatch, ACancelSetBeforehandParsesNothing) {
  const std::atomic<bool> cancel{true};
  const auto stopped = Document::parse(ordinary_page(), ParseBounds{&cancel, std::chrono::hours(1)});
  ASSERT_TRUE(std::holds_alternative<ParseStop>(stopped));
  EXPECT_EQ(std::get<ParseStop>(stopped), ParseStop::cancelled);
}

TEST(ParseWatch, WatchedParsesOnManyThreadsStopOnlyTheirOwn) {
  // Each thread's timer signals that thread: the costly parses stop, the ordinary ones end.
  const std::string hostile = costly_page();
  const std::string ordinary = ordinary_page();
  std::atomic<int> stopped{0};
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        if (i % 2 == 0) {
          if (std::holds_alternative<ParseStop>(Document::parse(hostile, ParseBounds{nullptr, 5ms}))) ++stopped;
        } else if (std::holds_alternative<Document>(Document::parse(ordinary, ParseBounds{nullptr, std::chrono::hours(1)}))) {
          ++whole;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stopped.load(), 9);
  EXPECT_EQ(whole.load(), 9);
}

TEST(PageParse, RefusesByShapeByCostOrEndsOnCancel) {
  std::string deep = repeat("<div>", kMaxMarkupDepth + 1);
  const auto refused = parse_page(deep, nullptr);
  ASSERT_TRUE(std::holds_alternative<PageRefused>(refused));
  EXPECT_EQ(std::get<PageRefused>(refused).message, kMarkupTooDeep);

  std::size_t asked = 0;
  const auto costly = parse_page(costly_page(), nullptr, [&](std::size_t bytes, std::uint64_t) {
    asked = bytes;
    return std::chrono::nanoseconds(1ms);
  });
  ASSERT_TRUE(std::holds_alternative<PageRefused>(costly));
  EXPECT_EQ(std::get<PageRefused>(costly).message, kMarkupTooCostly);
  EXPECT_EQ(asked, costly_page().size());

  const std::atomic<bool> cancel{true};
  EXPECT_TRUE(std::holds_alternative<PageParseCancelled>(parse_page(ordinary_page(), &cancel)));
  // The application's limit lets an ordinary page through.
  EXPECT_TRUE(std::holds_alternative<Document>(parse_page(ordinary_page(), nullptr)));
}

TEST(PageParse, TheApplicationLimitGrowsWithBytesAndTagsFromItsFloor) {
  // Small pages are given twice the floor, without measuring this machine.
  const auto floor = default_parse_cpu_limit(0, 0);
  EXPECT_EQ(floor, 2 * std::chrono::nanoseconds(kParseCpuFloor));
  EXPECT_EQ(default_parse_cpu_limit(64 * 1024, 10'000), floor);
  const auto text = default_parse_cpu_limit(5'000'000, 0);
  const auto tags = default_parse_cpu_limit(5'000'000, 1'000'000);
  EXPECT_GT(text, floor);
  EXPECT_GT(tags, text);
  // Fewer start tags than an article of the size holds count as the article's.
  EXPECT_EQ(default_parse_cpu_limit(5'000'000, 1), text);
  EXPECT_EQ(default_parse_cpu_limit(5'000'000, 1'000'000), tags);  // measured once
}

}  // namespace
}  // namespace palvin::html
