// Derivation of the per-page facts shared by scoring and the page rules.
#include "audit/page/page_facts.hpp"

#include "audit/page/json_syntax.hpp"
#include "core/text.hpp"

namespace palvin::audit {

// A plain substring search of the already lower-cased text, so a needle with capitals never
// matches.
bool PageFacts::contains(std::string_view text) const {
  return structured.find(text) != std::string::npos;
}

// The quoted needle also matches a string value equal to `key`, not only a key.
bool PageFacts::has_key(std::string_view key) const {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle += '"';
  needle += key;
  needle += '"';
  return structured.find(needle) != std::string::npos;
}

bool says_noindex(const std::optional<std::string>& text) {
  return text && ascii_lowercase(*text).find("noindex") != std::string::npos;
}

PageFacts derive_page_facts(const html::ExtractedPage& page) {
  PageFacts f;
  f.words = word_count(page.body_text);
  f.blocks = page.json_ld.size();
  std::string joined;
  // Every block is joined into structured text, but only blocks that pass is_json_text count as
  // valid.
  for (std::size_t i = 0; i < page.json_ld.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += page.json_ld[i];
    if (is_json_text(page.json_ld[i])) ++f.valid_blocks;
  }
  f.structured = unicode_lower(joined);
  for (const auto* list : {&page.h2, &page.h3})
    for (const auto& heading : *list)
      if (html::is_question_text(heading)) ++f.questions;
  // The test runs on the lower-cased text, so "LocalBusiness" matches.
  f.local_business = f.contains("localbusiness");
  return f;
}

}  // namespace palvin::audit
