// Small page facts shared by the rules, the site analysis and the single-page audit: the
// canonical URL (element or Link header), indexability, client rendering, and the charset
// a Content-Type declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "html/extract.hpp"
#include "url/url.hpp"

namespace palvin::audit {

// The target of the first entry of a Link header value whose relation is written exactly
// as rel="canonical", rel='canonical' or rel=canonical (letter case ignored): the trimmed
// text between the entry's first "<" and the next ">". Entries are split at ",".
std::optional<std::string> scan_rel_canonical(std::string_view link);

// The canonical text as declared: the canonical element's href, else the Link header's.
std::optional<std::string> declared_canonical(const html::ExtractedPage& page,
                                              const std::optional<std::string>& link);

// The declared canonical as an absolute URL (resolved against `page_url` when relative),
// without its fragment; nothing when there is none or it is no URL even relative.
std::optional<url::Url> resolve_canonical(const html::ExtractedPage& page,
                                          const std::optional<std::string>& link,
                                          const url::Url& page_url);

// False for a status above 399 or a noindex in the robots meta or the X-Robots-Tag.
bool is_page_indexable(const html::ExtractedPage& page, const std::optional<std::string>& x_robots_tag,
                       std::uint16_t status);

// An application mount point, three or more scripts and fewer than 80 words of body text.
bool client_render_suspected(const html::ExtractedPage& page);
bool client_render_suspected(const html::ExtractedPage& page, std::size_t words);

// The first usable charset parameter of a Content-Type value (after the media type; name
// matched ignoring ASCII case; value trimmed and stripped of surrounding quotation marks).
std::optional<std::string> content_type_charset(std::string_view content_type);

// The HTTP charset that contradicts the page's declared charset, compared after lower-casing
// each character; nothing when either is missing or they agree.
std::optional<std::string> conflicting_http_charset(const std::optional<std::string>& html_charset,
                                                    const std::optional<std::string>& content_type);

}  // namespace palvin::audit
