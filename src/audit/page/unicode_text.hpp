// Character-level text measures used by the page checks: counts in Unicode scalar values,
// word splitting on Unicode white space, and case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palvin::audit {

// Number of Unicode scalar values in UTF-8 text; each ill-formed byte sequence counts as
// one character (as it would after decoding with replacement).
std::size_t char_count(std::string_view text);

// Number of non-empty pieces of `text` separated by Unicode white space.
std::size_t word_count(std::string_view text);

// Full Unicode lower-casing (context-sensitive mappings such as the final sigma included).
std::string unicode_lower(std::string_view text);

// The first `max_chars` characters of `text` (never cutting a character in two).
std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

}  // namespace palvin::audit
