// robots.txt: parsing into the rules of the groups that apply to one user agent, pattern
// matching and the allow/disallow decision, and the bounded fetch of the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/document_get.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

inline constexpr std::string_view kRobotsPath = "/robots.txt";
inline constexpr std::chrono::milliseconds kRobotsTimeout{8000};
inline constexpr std::size_t kRobotsMaxBytes = 1'048'576;

struct RobotsRules {
  // Patterns of the chosen group or groups, trimmed, in file order.
  std::vector<std::string> allow_patterns;
  std::vector<std::string> disallow_patterns;
  // Every Sitemap line of the file that reads as a URL (absolute or relative to the start
  // URL), in file order, duplicates kept.
  std::vector<url::Url> sitemaps;
  // The file was fetched and parsed.
  bool found = false;
};

// Reads robots.txt text for `user_agent` (one leading UTF-8 byte-order mark left out);
// relative Sitemap values resolve against `base`.
RobotsRules parse_robots_txt(std::string_view text, const url::Url& base, std::string_view user_agent);

// Whether one Allow/Disallow pattern ("*" wildcards, a final "$" anchor) matches `path` (a
// percent-encoded URL path). The pattern is compared with its non-ASCII bytes
// percent-encoded and its escapes in upper case, so "/café" matches "/caf%C3%A9"; a "*"
// takes as many bytes as a match needs ("/*.php$" matches "/a.php/b.php").
bool robots_rule_matches(std::string_view pattern, std::string_view path);

// The longest matching pattern (its compared form's length) decides; a tie, or no matching
// pattern, allows.
bool robots_allows_path(const RobotsRules& rules, std::string_view path);

namespace detail {
// Whether the pattern holds a non-ASCII byte or an escape with a lower-case hex digit.
bool robots_pattern_needs_escaping(std::string_view pattern);
// Non-ASCII bytes as "%XX", existing "%xx" escapes in upper case, everything else as is.
std::string escape_robots_pattern(std::string_view pattern);
// "*" matches any run of bytes; with `anchored` the body must reach the end of the path,
// without it a match of a prefix of the path is enough.
bool wildcard_match(std::string_view body, bool anchored, std::string_view path);
}  // namespace detail

// How long the robots.txt request may take and how much of it is read.
struct RobotsLimits {
  std::chrono::milliseconds timeout = kRobotsTimeout;
  std::size_t max_bytes = kRobotsMaxBytes;
};

// GET "/robots.txt" on the start URL's origin (by default 8 s, 1 MiB) and parse it; any
// failure gives rules with `found` false.
RobotsRules fetch_robots_rules(const DocumentGet& get, const url::Url& start_url,
                               std::string_view user_agent, const RobotsLimits& limits = {});

}  // namespace palvin::crawler
