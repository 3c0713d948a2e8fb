// How the application reads a fetched page's markup: the shape check first, then the parse
// under the run's cancel flag and a CPU limit that grows with the page, so that a page the
// shape check lets through still costs at most a few times what an ordinary page of its size
// costs, and a cancel or a quit stops a parse within a few milliseconds of its work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <variant>

#include "html/document.hpp"

namespace palvin::html {

inline constexpr std::string_view kMarkupTooCostly = "The page's markup is too costly to analyse.";

// The CPU time that the parse of a page of `bytes` bytes may use.
using ParseCpuLimit = std::function<std::chrono::nanoseconds(std::size_t bytes)>;

// The application's limit: kParseCostFactor times the CPU this machine takes to parse an
// ordinary article of that size (measured once per process, on its first call), plus
// kParseCpuFloor for the pages whose parse is too short to measure well. Ordinary pages of
// every kind parse in under twice the article's time.
inline constexpr double kParseCostFactor = 4.0;
inline constexpr std::chrono::milliseconds kParseCpuFloor{100};
std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes);

struct PageRefused {
  std::string_view message;  // one of the shape check's texts or kMarkupTooCostly
};
struct PageParseCancelled {};
using PageParse = std::variant<Document, PageRefused, PageParseCancelled>;

// The shape check (markup_refusal), then the parse, given up when `cancel` (optional) is set
// or when it passes the limit (empty: default_parse_cpu_limit).
PageParse parse_page(std::string_view html, const std::atomic<bool>* cancel, const ParseCpuLimit& limit = {});

}  // namespace palvin::html
