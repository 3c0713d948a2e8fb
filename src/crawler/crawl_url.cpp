// Crawl-frontier form of page URLs.
#include "crawler/crawl_url.hpp"

#include <array>
#include <string_view>

#include "core/text.hpp"
#include "url/site.hpp"

namespace palvin::crawler {

namespace {

// Every suffix is lower case because it is compared with the lowered path; the count must match
// the list.
constexpr std::array<std::string_view, 33> kNonPageSuffixes = {
    ".avif", ".css", ".csv", ".doc", ".docx", ".gif", ".ico", ".jpeg", ".jpg", ".js", ".json",
    ".m4a", ".mov", ".mp3", ".mp4", ".pdf", ".png", ".ppt", ".pptx", ".svg", ".tar", ".tif",
    ".tiff", ".txt", ".wav", ".webm", ".webp", ".woff", ".woff2", ".xls", ".xlsx", ".xml", ".zip",
};

}  // namespace

bool has_non_page_suffix(std::string_view path) {
  // Lowering first makes "/Report.PDF" match ".pdf".
  const std::string lower = ascii_lowercase(path);
  for (const auto suffix : kNonPageSuffixes) {
    // This is a plain ends-with test: "/a.json" matches only ".json" and "/pdf" matches nothing,
    // which is why ".woff2" is listed beside ".woff".
    if (std::string_view(lower).ends_with(suffix)) return true;
  }
  return false;
}

std::optional<url::Url> normalize_crawl_url(url::Url url, const url::Url& start_url) {
  if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
  if (!url::same_site(url, start_url)) return std::nullopt;

  // A same-site URL may still differ in scheme, host or port; each is moved onto the start's, and
  // a setter that did not take the value drops the URL.
  url.set_protocol(start_url.scheme());
  if (url.scheme() != start_url.scheme()) return std::nullopt;
  url.set_hostname(start_url.hostname());
  if (url.hostname() != start_url.hostname()) return std::nullopt;
  url.set_port(start_url.port_text());
  if (url.port() != start_url.port()) return std::nullopt;

  if (has_non_page_suffix(url.pathname())) return std::nullopt;
  // Query and fragment are cleared, so "/a?x=1" and "/a#top" share the key "/a".
  url.set_search("");
  url.set_hash("");
  return url;
}

}  // namespace palvin::crawler
