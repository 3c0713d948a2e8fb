// robots.txt parsing, group choice, pattern matching and the bounded fetch.
#include "crawler/robots.hpp"

#include <optional>
#include <utility>

#include "core/byte_order_mark.hpp"
#include "core/text.hpp"

namespace palvin::crawler {

namespace {

enum class RuleKind { Allow, Disallow };

struct Rule {
  RuleKind kind;
  std::string pattern;
};

struct Group {
  std::vector<std::string> tokens;  // lower-cased user-agent values
  std::vector<Rule> rules;
};

// How well a group's tokens match the agent: the longest matching token, "*" as 0;
// nothing when no token matches.
std::optional<std::size_t> group_score(const Group& group, std::string_view agent) {
  std::optional<std::size_t> best;
  for (const auto& token : group.tokens) {
    std::optional<std::size_t> score;
    if (token == "*") {
      score = 0;
    } else if (!token.empty() && agent.find(token) != std::string_view::npos) {
      score = token.size();
    }
    if (score && (!best || *score > *best)) best = score;
  }
  return best;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_lower_hex_letter(char c) { return c >= 'a' && c <= 'f'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

RobotsRules parse_robots_txt(std::string_view text, const url::Url& base, std::string_view user_agent) {
  RobotsRules out;
  out.found = true;
  const std::string agent = ascii_lowercase(user_agent);

  // A leading byte-order mark would otherwise make the first line's key unknown.
  text = without_byte_order_mark(text);
  std::vector<Group> groups;
  Group current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    if (last && pos == text.size()) break;  // nothing after the final line feed
    std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    pos = last ? text.size() + 1 : nl + 1;
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_unicode_space(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ascii_lowercase(trim_unicode_space(line.substr(0, colon)));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));

    if (key == "user-agent") {
      if (!current.rules.empty()) {
        groups.push_back(std::move(current));
        current = Group{};
      }
      current.tokens.push_back(ascii_lowercase(value));
    } else if (key == "allow" || key == "disallow") {
      if (current.tokens.empty()) continue;
      current.rules.push_back(
          Rule{key == "allow" ? RuleKind::Allow : RuleKind::Disallow, std::string(value)});
    } else if (key == "sitemap") {
      auto parsed = url::parse(value);
      if (!parsed) parsed = url::parse(value, &base);
      if (parsed) out.sitemaps.push_back(std::move(*parsed));
    }
  }
  if (!current.tokens.empty()) groups.push_back(std::move(current));

  std::optional<std::size_t> best;
  for (const auto& group : groups) {
    const auto score = group_score(group, agent);
    if (!score || (best && *score < *best)) continue;
    if (!best || *score > *best) {
      out.allow_patterns.clear();
      out.disallow_patterns.clear();
      best = score;
    }
    for (const auto& rule : group.rules) {
      (rule.kind == RuleKind::Allow ? out.allow_patterns : out.disallow_patterns).push_back(rule.pattern);
    }
  }
  return out;
}

namespace detail {

bool robots_pattern_needs_escaping(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80) return true;
    if (c == '%' && i + 2 < pattern.size() && is_hex(pattern[i + 1]) && is_hex(pattern[i + 2]) &&
        (is_lower_hex_letter(pattern[i + 1]) || is_lower_hex_letter(pattern[i + 2]))) {
      return true;
    }
  }
  return false;
}

std::string escape_robots_pattern(std::string_view pattern) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else if (c == '%' && i + 2 < pattern.size() && is_hex(pattern[i + 1]) && is_hex(pattern[i + 2])) {
      out += '%';
      out += ascii_upper(pattern[i + 1]);
      out += ascii_upper(pattern[i + 2]);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool wildcard_match(std::string_view body, bool anchored, std::string_view path) {
  // Two pointers with a return point at the latest "*": on a mismatch the latest star takes
  // one more byte and matching resumes after it. Earlier stars never need to take more,
  // since any placement the later pieces could use stays reachable from the latest star.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t i = 0;  // position in the path
  std::size_t j = 0;  // position in the pattern body
  std::size_t star = kNone;
  std::size_t resume = 0;
  while (true) {
    if (j == body.size()) {
      if (!anchored || i == path.size()) return true;
    } else if (body[j] == '*') {
      star = j++;
      resume = i;
      continue;
    } else if (i < path.size() && body[j] == path[i]) {
      ++i;
      ++j;
      continue;
    }
    if (star == kNone || resume >= path.size()) return false;
    j = star + 1;
    i = ++resume;
  }
}

}  // namespace detail

namespace {

// The pattern as it is compared: non-ASCII bytes percent-encoded, escapes in upper case.
struct ComparedPattern {
  std::string escaped;  // used only when the pattern needed escaping
  std::string_view text;
};

ComparedPattern compared_pattern(std::string_view pattern) {
  ComparedPattern out;
  pattern = trim_unicode_space(pattern);
  if (detail::robots_pattern_needs_escaping(pattern)) {
    out.escaped = detail::escape_robots_pattern(pattern);
    out.text = out.escaped;
  } else {
    out.text = pattern;
  }
  return out;
}

bool compared_pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return false;
  const bool anchored = pattern.back() == '$';
  const std::string_view body = anchored ? pattern.substr(0, pattern.size() - 1) : pattern;
  return detail::wildcard_match(body, anchored, path);
}

}  // namespace

bool robots_rule_matches(std::string_view pattern, std::string_view path) {
  const ComparedPattern compared = compared_pattern(pattern);
  return compared_pattern_matches(compared.text, path);
}

bool robots_allows_path(const RobotsRules& rules, std::string_view path) {
  const auto longest = [&](const std::vector<std::string>& patterns) {
    std::size_t best = 0;
    for (const auto& p : patterns) {
      const ComparedPattern compared = compared_pattern(p);
      // Stored patterns are trimmed already, so the compared length differs from the
      // stored one only by the escapes added to non-ASCII bytes.
      if (compared.text.size() > best && compared_pattern_matches(compared.text, path)) {
        best = compared.text.size();
      }
    }
    return best;
  };
  return longest(rules.disallow_patterns) <= longest(rules.allow_patterns);
}

RobotsRules fetch_robots_rules(const DocumentGet& get, const url::Url& start_url,
                               std::string_view user_agent, const RobotsLimits& limits) {
  url::Url robots_url = start_url;
  robots_url.set_pathname(kRobotsPath);
  robots_url.set_search("");
  robots_url.set_hash("");
  const auto body = get(robots_url, limits.timeout, limits.max_bytes);
  if (!body) return RobotsRules{};
  return parse_robots_txt(replace_invalid_utf8(*body), start_url, user_agent);
}

}  // namespace palvin::crawler
