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

// The application's limit, for a page larger than the calibration pages (64 KiB):
//   kParseCpuFloor + max(kParseCpuFloor, kParseCostFactor × flat), where
//   flat = bytes × per_byte + max(start_tags, bytes × article_tags_per_byte) × per_start_tag
// (detail::parse_cpu_limit with this machine's detail::FlatCost, in nanoseconds); a page of
// up to 64 KiB gets 2 × kParseCpuFloor, with nothing measured. The floor is for pages whose
// parse is too short to measure well. The flat cost is what the parser takes for the same
// bytes and start tags with nothing nested — a cost per byte and one per start tag, measured
// once per process (on the first call for a page larger than the calibration pages) from a
// page of text and a page of empty tables side by side (a <table> start tag every 7 bytes)
// — counting at least as many start tags as an ordinary article of that size holds. It
// counts the parse's memory as fresh: a large parse maps memory of its own that no one
// touched before, and a page fault per page (tens of microseconds each in some virtual
// machines) can cost more than the parse's own work, so the flat cost adds the parse's
// memory for those pages (the most its blocks add up to, counted once per process) times
// what touching fresh memory costs this thread. Ordinary pages of every kind parse in under
// twice their flat cost when alone on a quiet machine; four parses at once, busy cores and
// other programs streaming memory add at most about as much again, which the factor leaves
// room for.
inline constexpr double kParseCostFactor = 5.0;
inline constexpr std::chrono::milliseconds kParseCpuFloor{100};
std::chrono::nanoseconds default_parse_cpu_limit(std::size_t bytes, std::uint64_t start_tags);

namespace detail {

// The flat cost: nanoseconds per byte and per start tag, and the start tags per byte that an
// ordinary article holds (a page is counted with at least as many).
struct FlatCost {
  double per_byte;
  double per_start_tag;
  double article_tags_per_byte;
};
// Measures below these (a clock that did not move, noise) are not believed.
inline constexpr double kMinNsPerByte = 10.0;
inline constexpr double kMinNsPerStartTag = 50.0;

// A calibration page: its size, its start tags, the CPU of its parse on warm memory and the
// parser's memory for it.
struct CalibrationPage {
  double bytes;
  double start_tags;
  double cpu_ns;
  double memory_bytes;
};
// The flat cost drawn from a page of text and a page of elements, each parse's memory counted
// at `fresh_ns_per_byte`, what touching fresh memory costs.
FlatCost flat_cost_of(const CalibrationPage& text, const CalibrationPage& elements, double fresh_ns_per_byte,
                      double article_tags_per_byte);
// The most the parser's blocks add up to at once while it parses `html`.
std::size_t parse_memory_bytes(std::string_view html);
// The limit of a page of `bytes` bytes and `start_tags` start tags for the flat cost `cost`.
std::chrono::nanoseconds parse_cpu_limit(const FlatCost& cost, std::size_t bytes, std::uint64_t start_tags);

}  // namespace detail

struct PageRefused {
  std::string_view message;  // one of the shape check's texts or kMarkupTooCostly
};
struct PageParseCancelled {};
using PageParse = std::variant<Document, PageRefused, PageParseCancelled>;

// The shape check (markup_refusal), then the parse, given up when `cancel` (optional) is set
// or when it passes the limit (empty: default_parse_cpu_limit).
PageParse parse_page(std::string_view html, const std::atomic<bool>* cancel, const ParseCpuLimit& limit = {});

}  // namespace palvin::html
