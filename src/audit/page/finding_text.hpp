// Filling the fixed finding texts: placeholders, decimals and the evidence bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palvin::audit {

// Evidence longer than this many characters is cut and ends with "…", so that no single
// page can make a stored finding arbitrarily large.
inline constexpr std::size_t kMaxEvidenceChars = 2000;

// `value` with `decimals` digits after the point, rounded from its exact binary value
// (the fixed-precision rule of printf: 3.05 is stored just below 3.05 and gives "3.0").
std::string format_fixed(double value, int decimals);

// Replaces each "{}" of `text`, left to right, with the next value; a value is inserted as
// it stands (a "{}" inside a value is never replaced). Placeholders beyond the values stay.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& values);

// `text` when it has at most kMaxEvidenceChars characters; else its first
// kMaxEvidenceChars characters followed by "…".
std::string bound_evidence(std::string text);

}  // namespace palvin::audit
