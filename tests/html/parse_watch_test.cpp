// A parse given up halfway: by its CPU limit, by a cancel from another thread, before it
// starts; again and again on one thread (the signal mask and the jump target must be sound
// after each stop); only where a stop is safe (the parser's own code or its allocator's
// exit, never code of others such as the dynamic linker); and a watch that cannot be set up
// said in the log.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gumbo.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "html/document.hpp"
#include "html/extract.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "core/logging.hpp"
#include "html/parse_memory.hpp"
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

// A parse function of the test's own: it asks for the stop itself (cancel) or spins past its
// CPU limit, spinning in its own code for three ticks of the watch, then calls the parser.
struct OwnCodeThenParser {
  std::atomic<bool>* cancel = nullptr;  // set first thing, when given
  ParseMemory memory;
  std::string html;
  std::atomic<bool> spun{false};
  std::atomic<bool> parsed{false};
};

void spin_then_parse(void* arg) {
  auto* run = static_cast<OwnCodeThenParser*>(arg);
  if (run->cancel != nullptr) run->cancel->store(true);
  const std::int64_t start = thread_cpu_ns();
  const auto spin = std::chrono::nanoseconds(3 * kParseWatchTick).count();
  while (thread_cpu_ns() - start < spin) {
  }
  run->spun = true;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::release;
  options.userdata = &run->memory;
  options.max_errors = 0;
  gumbo_parse_with_options(&options, run->html.data(), run->html.size());
  run->parsed = true;
}

TEST(ParseWatch, AStopAskedForOutsideTheParsersCodeWaitsForTheParser) {
  struct Case {
    const char* name;
    bool cancel;
    ParseStop stop;
  };
  for (const Case& c : {Case{"cancel", true, ParseStop::cancelled}, Case{"cpu limit", false, ParseStop::too_costly}}) {
    std::atomic<bool> cancel{false};
    OwnCodeThenParser run;
    run.html = ordinary_page();
    run.cancel = c.cancel ? &cancel : nullptr;
    const ParseBounds bounds{c.cancel ? &cancel : nullptr, c.cancel ? std::chrono::nanoseconds{} : 1ms};
    const auto stop = run_watched(bounds, run.memory, &spin_then_parse, &run);
    // Ticks came while the test's own code spun: none left it; the parser's first
    // allocation (or a tick in its code) did, and the parser did not run to its end.
    EXPECT_TRUE(run.spun) << c.name;
    EXPECT_FALSE(run.parsed) << c.name;
    EXPECT_EQ(stop, c.stop) << c.name;
    EXPECT_EQ(detail::mappings_of(run.memory), 0u) << c.name;
  }
}

TEST(ParseWatch, OnlyTheParsersOwnCodeCountsAsItsCode) {
  struct Case {
    const char* name;
    const void* address;
    bool parser;
  };
  std::vector<Case> cases = {
      {"the parser's entry", reinterpret_cast<const void*>(&gumbo_parse_with_options), true},
      {"another of its functions", reinterpret_cast<const void*>(&gumbo_normalized_tagname), true},
      {"the test's own code", reinterpret_cast<const void*>(&spin_then_parse), false},
      {"the allocator", reinterpret_cast<const void*>(&ParseMemory::allocate), false},
      {"the C library", reinterpret_cast<const void*>(&std::strlen), false},
  };
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
  cases.push_back({"the dynamic linker", reinterpret_cast<const void*>(&_dl_find_object), false});
#endif
  for (const Case& c : cases) EXPECT_EQ(detail::in_parser_code(c.address), c.parser) << c.name;
}

TEST(ParseWatch, AWatchThatCannotBeSetUpIsLoggedOnce) {
  struct Case {
    detail::WatchStep step;
    const char* said;
    bool still_stops;  // without the parser's code, the allocator's exit still stops it
  };
  const Case cases[] = {{detail::WatchStep::handler, "sigaction", false},
                        {detail::WatchStep::timer, "timer_create", false},
                        {detail::WatchStep::parser_code, "the parser's code was not found", true}};
  const std::atomic<bool> never{false};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    log::Config config;
    config.color = false;
    config.sink = [&](std::string_view line) { lines.emplace_back(line); };
    log::replace_for_tests(config);
    detail::forget_logged_watch_failure();
    detail::fail_watch_step(c.step);

    const auto first = Document::parse(ordinary_page(), ParseBounds{&never, std::chrono::hours(1)});
    const auto second = Document::parse(ordinary_page(), ParseBounds{&never, std::chrono::hours(1)});
    std::atomic<bool> cancel{false};
    OwnCodeThenParser run;
    run.html = ordinary_page();
    run.cancel = &cancel;
    const auto stop = run_watched(ParseBounds{&cancel, {}}, run.memory, &spin_then_parse, &run);

    detail::fail_watch_step(std::nullopt);
    log::replace_for_tests(log::Config{});
    EXPECT_TRUE(std::holds_alternative<Document>(first)) << c.said;
    EXPECT_TRUE(std::holds_alternative<Document>(second)) << c.said;
    EXPECT_EQ(stop, c.still_stops ? std::optional(ParseStop::cancelled) : std::nullopt) << c.said;
    EXPECT_EQ(run.parsed.load(), !c.still_stops) << c.said;
    ASSERT_EQ(lines.size(), 1u) << c.said;
    EXPECT_NE(lines[0].find("the parse watch could not be set up"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
  }
  detail::forget_logged_watch_failure();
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
