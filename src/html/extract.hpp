// The HTML extractor: the facts of one page that scoring, the page and site rules and the
// backlink discovery judge, read in one walk of the parsed tree, with bounds on JSON-LD,
// links and body text. Beside it: the heading question test and the collector of web
// addresses named inside JSON-LD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "html/document.hpp"
#include "url/url.hpp"

namespace palvin::html {

inline constexpr std::size_t kMaxJsonLdChars = 500'000;
inline constexpr std::size_t kMaxLinks = 5'000;
inline constexpr std::size_t kMaxBodyTextChars = 250'000;
// Longest link target kept, in bytes of its serialised form; longer ones are dropped.
inline constexpr std::size_t kMaxLinkUrlBytes = 2'048;

inline constexpr const char* kJsonLdLimitNote =
    "JSON-LD extraction reached the 500,000-character audit limit.";
inline constexpr const char* kLinkLimitNote =
    "Link extraction stopped at the 5000-link safety limit.";
// The note of links dropped for their length: the count and this text.
inline constexpr const char* kLongLinkNoteFormat =
    "Link extraction skipped {} links longer than the 2,048-byte URL limit.";
inline constexpr const char* kBodyTextLimitNote =
    "Body text extraction stopped at the 250,000-character audit limit.";

struct ExtractedPage {
  std::vector<std::string> h1;
  std::vector<std::string> h2;
  std::vector<std::string> h3;
  std::string body_text;
  std::vector<std::string> json_ld;
  std::vector<url::Url> internal_links;  // targets of at most kMaxLinkUrlBytes
  std::vector<url::Url> external_links;
  std::vector<std::string> extraction_notes;
  std::optional<std::string> lang;
  std::optional<std::string> charset;
  std::optional<std::string> robots;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> canonical;
  std::optional<std::string> og_title;
  std::optional<std::string> og_description;
  std::uint32_t links_without_text = 0;
  std::uint32_t nofollow_links = 0;
  std::uint32_t images = 0;
  std::uint32_t images_missing_alt = 0;
  std::uint32_t lists = 0;
  std::uint32_t tables = 0;
  std::uint32_t scripts = 0;
  std::uint32_t citations = 0;
  bool viewport = false;
  bool author = false;
  bool dated = false;
  bool app_mount = false;
};

// Extracts the page. `page_url` (the final URL of the fetch) is the base of relative links
// and the reference for internal versus external. Never fails.
ExtractedPage extract_document(std::string_view html, const url::Url& page_url);
// The same for a document parsed already (a caller that also reads the tree parses once).
ExtractedPage extract_document(const Document& doc, const url::Url& page_url);

// Whether a heading reads as a question: ends with "?" or begins with an interrogative word
// and a space, after trimming and full Unicode lower-casing.
bool is_question_text(std::string_view text);

// Every absolute http(s) address named inside the JSON-LD blocks, in walk order,
// duplicates kept; blocks that are not valid JSON and addresses longer than
// kMaxLinkUrlBytes are skipped.
std::vector<url::Url> collect_jsonld_urls(const std::vector<std::string>& blocks);
// The walk behind collect_jsonld_urls: strings that parse as absolute http(s) URLs, arrays
// in order, object values in ascending order of member names.
void collect_json_urls(const nlohmann::json& value, std::vector<url::Url>& into);

// The accessible label of a link: the aria-label value when the attribute is present (even
// empty), else the title attribute, else nothing.
std::optional<std::string> link_label(std::optional<std::string_view> aria_label,
                                      const Element& element);
// Whether a rel value holds the token "nofollow" (ASCII white space separated, any case).
bool rel_has_nofollow(std::optional<std::string_view> rel);
// The element's content attribute.
std::optional<std::string> meta_content(const Element& element);

}  // namespace palvin::html
