// Placeholder filling, fixed-point decimals and the evidence length bound.
#include "audit/page/finding_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace palvin::audit {

std::string format_fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  auto next = values.begin();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find("{}", i);
    if (at == std::string_view::npos || next == values.end()) break;
    out.append(text.substr(i, at - i));
    out.append(*next++);
    i = at + 2;
  }
  out.append(text.substr(i));
  return out;
}

std::string bound_evidence(std::string text) {
  // A text of at most kMaxEvidenceChars bytes cannot hold more characters than that.
  if (text.size() <= kMaxEvidenceChars) return text;
  std::string_view kept = prefix_chars(text, kMaxEvidenceChars);
  if (kept.size() == text.size()) return text;
  std::string out(kept);
  out += "\u2026";
  return out;
}

}  // namespace palvin::audit
