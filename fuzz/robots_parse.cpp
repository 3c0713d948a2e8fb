// Fuzzes robots.txt parsing and the allow/disallow decision with arbitrary text and paths.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crawler/robots.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto base = *palvin::url::parse("https://example.com/shop/");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is a path to decide on (and a pattern to match); the rest is the file.
  const auto nl = input.find('\n');
  const std::string_view path = nl == std::string_view::npos ? input : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  const auto rules = palvin::crawler::parse_robots_txt(text, base, "dudezodavar/0.1");
  (void)palvin::crawler::robots_allows_path(rules, path);
  for (const auto& p : rules.disallow_patterns) (void)palvin::crawler::robots_rule_matches(p, path);
  (void)palvin::crawler::robots_rule_matches(path, text);
  return 0;
}
