// The facts derived once per page that both the scores and the page rules judge: word
// count, the structured-data text and its keys, valid JSON-LD blocks, question headings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "html/extract.hpp"

namespace palvin::audit {

struct PageFacts {
  std::size_t words = 0;         // pieces of the body text between Unicode white space
  std::string structured;        // the JSON-LD blocks joined by "\n", Unicode lower-cased
  std::size_t blocks = 0;        // JSON-LD blocks
  std::size_t valid_blocks = 0;  // blocks that parse as JSON
  std::size_t questions = 0;     // h2 and h3 headings that read as questions
  bool local_business = false;   // the structured text contains "localbusiness"

  // The structured text holds `text` as a substring.
  bool contains(std::string_view text) const;
  // The structured text holds `key` with a double quotation mark right before and after.
  bool has_key(std::string_view key) const;
};

PageFacts derive_page_facts(const html::ExtractedPage& page);

// The text, ASCII lower-cased, contains "noindex"; an absent text says nothing.
bool says_noindex(const std::optional<std::string>& text);

}  // namespace palvin::audit
