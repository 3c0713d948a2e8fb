// Arbitrary bytes as a page: the shape check runs first, as the callers run it, and must
// finish and report within its limits; a page it passes is extracted, and extraction must
// finish, keep its bounds and hand out well-formed UTF-8; the JSON-LD collector and the
// heading test run on what it found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "html/extract.hpp"
#include "html/markup_bounds.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

void check_text(std::string_view s, const char* what) {
  if (!palvin::is_valid_utf8(s)) fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const palvin::url::Url base = *palvin::url::parse("https://www.example.com/a/b?c=d");
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  namespace h = palvin::html;
  const auto shape = h::detail::measure_markup(html);
  // One tag adds one attribute at a time; re-created formatting elements may raise the depth
  // by many at once, so only the attribute measure stops exactly one past its limit.
  if (shape.attributes > h::kMaxTagAttributes + 1) fail("shape measure ran past its limit");
  const auto refusal = h::markup_refusal(html);
  const auto limits = h::markup_work_limits(html.size());
  const bool over = shape.depth > h::kMaxMarkupDepth || shape.attributes > h::kMaxTagAttributes ||
                    shape.nesting_work > limits.nesting_work || shape.attribute_work > limits.attribute_work ||
                    shape.reopened > limits.reopened || shape.headings > h::kMaxNestedHeadings;
  if (refusal.has_value() != over) fail("refusal disagrees with the measure");
  if (refusal) return 0;
  const auto page = palvin::html::extract_document(html, base);

  if (chars(page.body_text) > palvin::html::kMaxBodyTextChars) fail("body text bound");
  std::size_t json_ld = 0;
  for (const auto& block : page.json_ld) {
    check_text(block, "json-ld text");
    json_ld += chars(block);
  }
  if (json_ld > palvin::html::kMaxJsonLdChars) fail("json-ld bound");
  if (page.internal_links.size() + page.external_links.size() > palvin::html::kMaxLinks) {
    fail("link bound");
  }
  if (page.extraction_notes.size() > 4) fail("too many notes");
  if (page.images_missing_alt > page.images) fail("missing alt above images");
  check_text(page.body_text, "body text");
  for (const auto* list : {&page.h1, &page.h2, &page.h3}) {
    for (const auto& h : *list) {
      check_text(h, "heading");
      (void)palvin::html::is_question_text(h);
    }
  }
  if (page.title) check_text(*page.title, "title");
  for (const auto& u : page.internal_links) {
    if (u.fragment()) fail("internal link with fragment");
    if (u.href().size() > palvin::html::kMaxLinkUrlBytes) fail("internal link over the URL limit");
  }
  for (const auto& u : page.external_links) {
    if (u.fragment()) fail("external link with fragment");
    if (u.href().size() > palvin::html::kMaxLinkUrlBytes) fail("external link over the URL limit");
  }
  (void)palvin::html::collect_jsonld_urls(page.json_ld);
  return 0;
}
