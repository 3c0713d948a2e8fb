// How the application reads a fetched page's markup: the shape check first, then the parse
// under the run's cancel flag and a CPU limit drawn from what an ordinary page of the same
// size and number of tags costs on this machine, so that a page the shape check lets
// through still costs at most a few times what it would cost with nothing nested, and a
// cancel or a quit stops a parse within a few milliseconds of its work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "html/document.hpp"

namespace palvin::html {

inline constexpr std::string_view kMarkupTooCostly = "The page's markup is too costly to analyse.";

// The CPU time that the parse of a page of `bytes` bytes and `start_tags` start tags may use.
using ParseCpuLimit = std::function<std::chrono::nanoseconds(std::size_t bytes, std::uint64_t start_tags)>;

// The application's limit: kParseCostFactor times the flat cost of the page on this machine,
// plus kParseCpuFloor for pages whose parse is too short to measure well. The flat cost is
// what the parser takes for the same bytes and start tags with nothing nested — a cost per
// byte and one per start tag, measured once per process (on the first call) from a page of
// text and a page of empty elements — counting at least as many start tags as an ordinary
// article of that size holds. Ordinary pages of every kind parse in under twice their flat
// cost.
inline constexpr double kParseCostFactor = 3.0;
inline constexpr std::chrono::milliseconds kParseCpuFloor{100};
std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes, std::uint64_t start_tags);

struct PageRefused {
  std::string_view message;  // one of the shape check's texts or kMarkupTooCostly
};
struct PageParseCancelled {};
using PageParse = std::variant<Document, PageRefused, PageParseCancelled>;

// The shape check (markup_refusal), then the parse, given up when `cancel` (optional) is set
// or when it passes the limit (empty: default_parse_cpu_limit).
PageParse parse_page(std::string_view html, const std::atomic<bool>* cancel, const ParseCpuLimit& limit = {});

}  // namespace palvin::html
