// robots.txt parsing, group choice, pattern matching and the bounded fetch.
#include "crawler/robots.hpp"

#include <optional>
#include <utility>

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

}  // namespace

RobotsRules parse_robots_txt(std::string_view text, const url::Url& base, std::string_view user_agent) {
  RobotsRules out;
  out.found = true;
  const std::string agent = ascii_lowercase(user_agent);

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

bool robots_rule_matches(std::string_view pattern, std::string_view path) {
  pattern = trim_unicode_space(pattern);
  if (pattern.empty()) return false;
  const bool anchored = pattern.back() == '$';
  const std::string_view body = anchored ? pattern.substr(0, pattern.size() - 1) : pattern;

  std::size_t position = 0;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t star = body.find('*', start);
    const std::string_view piece = body.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    if (!piece.empty()) {
      if (first) {
        if (!path.starts_with(piece)) return false;
        position = piece.size();
      } else {
        const std::size_t at = path.find(piece, position);
        if (at == std::string_view::npos) return false;
        position = at + piece.size();
      }
    }
    first = false;
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!anchored) return true;
  return position == path.size() || (!body.empty() && body.back() == '*');
}

bool robots_allows_path(const RobotsRules& rules, std::string_view path) {
  const auto longest = [&](const std::vector<std::string>& patterns) {
    std::size_t best = 0;
    for (const auto& p : patterns) {
      if (p.size() > best && robots_rule_matches(p, path)) best = p.size();
    }
    return best;
  };
  return longest(rules.disallow_patterns) <= longest(rules.allow_patterns);
}

RobotsRules fetch_robots_rules(const DocumentGet& get, const url::Url& start_url,
                               std::string_view user_agent) {
  url::Url robots_url = start_url;
  robots_url.set_pathname(kRobotsPath);
  robots_url.set_search("");
  robots_url.set_hash("");
  const auto body = get(robots_url, kRobotsTimeout, kRobotsMaxBytes);
  if (!body) return RobotsRules{};
  return parse_robots_txt(replace_invalid_utf8(*body), start_url, user_agent);
}

}  // namespace palvin::crawler
