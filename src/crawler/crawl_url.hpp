// The crawl-frontier form of a page URL: the key by which the crawler queues and
// deduplicates pages and site analysis matches them.
#pragma once

#include <optional>

#include "url/url.hpp"

namespace palvin::crawler {

// `url` moved onto the start URL's scheme, host and port, without query and fragment.
// Nothing for a scheme other than http/https, a URL on another site, or a path ending in
// one of the non-page file suffixes (.pdf, .jpg, .xml, ...; ASCII case ignored).
std::optional<url::Url> normalize_crawl_url(url::Url url, const url::Url& start_url);

// Whether the path (ASCII case ignored) ends in one of the non-page file suffixes.
bool has_non_page_suffix(std::string_view path);

}  // namespace palvin::crawler
