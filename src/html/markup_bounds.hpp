// The shape check run before a page is parsed: one linear pass over the bytes that measures
// how deeply start tags nest and how many attributes one tag carries, so that markup built
// to make the tree builder slow is refused before it reaches the parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace palvin::html {

inline constexpr std::size_t kMaxMarkupDepth = 4'096;
inline constexpr std::size_t kMaxTagAttributes = 4'096;

inline constexpr std::string_view kMarkupTooDeep = "The page's markup is too deeply nested to analyse.";
inline constexpr std::string_view kMarkupTooManyAttributes =
    "The page's markup has too many attributes to analyse.";

// Why the page must not be parsed (one of the two texts above), or nothing when its shape is
// within both limits. Exactly kMaxMarkupDepth levels or kMaxTagAttributes attributes pass.
std::optional<std::string_view> markup_refusal(std::string_view html);

namespace detail {

struct MarkupShape {
  std::size_t depth = 0;       // the deepest nesting of open elements reached
  std::size_t attributes = 0;  // the most attributes on one start tag
};

// Measures the markup, stopping early once a measure passes its limit (the value reported
// is then the first one above it).
MarkupShape measure_markup(std::string_view html);

}  // namespace detail

}  // namespace palvin::html
