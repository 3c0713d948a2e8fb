// The shape check run before a page is parsed: one linear pass over the bytes that measures
// what makes the tree builder slow — how deeply elements nest and how many open elements its
// scope searches and its adoption agency walk, how many attributes a tag carries and how
// many name comparisons they cost, how many formatting elements it re-creates, how far it
// searches for an open formatting element before each character of text, how many headings
// nest — so that markup built to make the parse or the extraction costly is refused before
// it reaches the parser. The limits are set so that a page just under all of them costs
// about as much CPU to analyse as an ordinary page of the same size (bench/markup_shapes.cpp);
// bench/shape_search.cpp checks the model against the parser on random markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace palvin::html {

inline constexpr std::size_t kMaxMarkupDepth = 4'096;
inline constexpr std::size_t kMaxTagAttributes = 4'096;
// The work limits grow with the page, so that a page costs at most about as much to parse
// as an ordinary page of its size, with a floor for small pages:
// - the tree builder searches the open elements for its scopes, from the top down to the
//   element it looks for or the nearest element that bounds the search (a block start tag
//   looks for a <p> to close, an end tag for its element, the adoption agency and the closing
//   of a table, select or template look through the stack), and the list of active
//   formatting elements at formatting tags: the sum of the elements and entries searched. A
//   search step costs the parser about 1/100 to 1/200 of a byte of text, so 48 per byte add
//   a quarter to a half to the parse; the floor lets kMaxMarkupDepth nested blocks through
//   that each search the whole stack twice (2 x (0 + 1 + ... + 4,095)), with room for 16
//   more searches of that depth, about 20 ms of the parser's work;
inline constexpr std::uint64_t kNestingWorkPerByte = 48;
inline constexpr std::uint64_t kNestingWorkFloor =
    std::uint64_t{kMaxMarkupDepth} * (kMaxMarkupDepth - 1) + 16 * std::uint64_t{kMaxMarkupDepth};
// - the tokenizer compares every attribute name with the ones before it on its tag: the sum
//   over tags of the square of the tag's attribute count; the floor lets one tag of
//   kMaxTagAttributes attributes through;
inline constexpr std::uint64_t kAttributeWorkPerByte = 16;
inline constexpr std::uint64_t kAttributeWorkFloor = 16'777'216;
// - formatting elements left open are re-created before later text and inline elements:
//   one per 8 bytes of markup.
inline constexpr std::uint64_t kBytesPerReopenedElement = 8;
inline constexpr std::uint64_t kReopenedElementsFloor = 16'384;
// - while the last entry of the list of active formatting elements is an open element, the
//   tree builder looks for it among the open elements, from the bottom, before every character
//   of text: the sum over characters of that element's position plus one. A page may do 64
//   per byte: plain text costs the parser about as much as 100 of these steps per byte, so a
//   page of text under formatting elements as deep as allowed costs at most about 1.6 times
//   the same page without them. The floor lets 4,096 characters under a formatting element
//   at the deepest level through (it covers pages below 256 KiB).
inline constexpr std::uint64_t kTextWorkPerByte = 64;
inline constexpr std::uint64_t kTextWorkFloor = std::uint64_t{kMaxMarkupDepth} * kMaxMarkupDepth;
// h1, h2 and h3 open inside one another: each gathers the text of all the others inside it.
inline constexpr std::size_t kMaxNestedHeadings = 4;

// The work limits of a page of `bytes` bytes.
struct MarkupWorkLimits {
  std::uint64_t nesting_work;
  std::uint64_t attribute_work;
  std::uint64_t reopened;
  std::uint64_t text_work;
};
MarkupWorkLimits markup_work_limits(std::size_t bytes);

inline constexpr std::string_view kMarkupTooDeep = "The page's markup is too deeply nested to analyse.";
inline constexpr std::string_view kMarkupTooManyAttributes =
    "The page's markup has too many attributes to analyse.";

// Why the page must not be parsed (one of the two texts above), or nothing when its shape is
// within every limit: too many attributes on one tag or in all, or nesting too deep, too
// costly to search, too many re-created elements, text too costly to insert under open
// formatting elements, or too many nested headings. A measure
// exactly at its limit passes.
std::optional<std::string_view> markup_refusal(std::string_view html);

namespace detail {

struct MarkupShape {
  std::size_t depth = 0;            // the deepest nesting of open elements reached
  std::size_t attributes = 0;       // the most attributes on one start tag
  std::uint64_t nesting_work = 0;   // open elements and list entries searched, summed over tags
  std::uint64_t attribute_work = 0; // squared attribute counts, summed over tags
  std::uint64_t reopened = 0;       // formatting elements re-created
  std::uint64_t text_work = 0;      // open elements searched before characters of text
  std::size_t headings = 0;         // the most h1, h2, h3 open inside one another
  std::uint64_t start_tags = 0;     // start tags read
};

// Measures the markup, stopping early once a measure passes its limit (the value reported
// is then the first one above it).
MarkupShape measure_markup(std::string_view html);

}  // namespace detail

// markup_refusal of a page of `bytes` bytes measured already.
std::optional<std::string_view> markup_refusal(const detail::MarkupShape& shape, std::size_t bytes);

}  // namespace palvin::html
