// Fuzzes sitemap XML reading and the crawl-frontier form of every loc it yields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crawler/crawl_url.hpp"
#include "crawler/sitemap.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto start = *palvin::url::parse("https://example.com/");
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto doc = palvin::crawler::parse_sitemap_xml(xml);
  if (!doc) return 0;
  for (const auto& loc : doc->locs) {
    if (auto target = palvin::url::parse(loc, &start)) {
      (void)palvin::crawler::normalize_crawl_url(std::move(*target), start);
    }
  }
  return 0;
}
