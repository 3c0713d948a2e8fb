// robots.txt: group choice, pattern matching, the allow/disallow decision and Sitemap lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawler/robots.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

// The agent text handed to parse_robots_txt. A group applies when its User-agent token is
// contained in this text, case ignored.
constexpr const char* kAgent = "dudezodavar/0.1";

// EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions returning
// void.
url::Url u(std::string_view s) {
  auto parsed = url::parse(s);
  EXPECT_TRUE(parsed.has_value()) << s;
  return *parsed;
}

// One decision row: the robots.txt text, the agent, the request path, and what robots_allows_path
// should answer.
struct DecisionCase {
  const char* why;
  const char* robots;
  const char* agent;
  const char* path;
  bool allowed;
};

// The rows show that the longest matching pattern decides, with a tie going to Allow. Length is
// measured on the escaped form, so a raw pattern that escapes one byte longer than an Allow wins.
// Only one leading byte-order mark is dropped; a second one leaves the first line unrecognised. A
// lone CR keeps both keys on one line, so no Disallow is read.
TEST(RobotsDecision, Table) {
  const std::vector<DecisionCase> cases = {
      {"prefix match", "User-agent: *\nDisallow: /private\n", kAgent, "/private/x", false},
      {"prefix continues into the name", "User-agent: *\nDisallow: /private\n", kAgent, "/privatefoo", false},
      {"case-sensitive", "User-agent: *\nDisallow: /private\n", kAgent, "/Private", true},
      {"longer allow beats /", "User-agent: *\nDisallow: /\nAllow: /public\n", kAgent, "/public/page", true},
      {"only / matches", "User-agent: *\nDisallow: /\nAllow: /public\n", kAgent, "/other", false},
      {"tie allows", "User-agent: *\nDisallow: /page\nAllow: /page\n", kAgent, "/page", true},
      {"$ anchors the end", "User-agent: *\nDisallow: /*.pdf$\n", kAgent, "/a/b.pdf", false},
      {"$ refuses a longer path", "User-agent: *\nDisallow: /*.pdf$\n", kAgent, "/a/b.pdf.html", true},
      {"* takes what the anchored end needs", "User-agent: *\nDisallow: /a*b$\n", kAgent, "/axbxb", false},
      {"*.php$ with .php earlier in the path", "User-agent: *\nDisallow: /*.php$\n", kAgent, "/a.php/b.php", false},
      {"raw UTF-8 pattern blocks the encoded path", "User-agent: *\nDisallow: /caf\xc3\xa9\n", kAgent,
       "/caf%C3%A9/menu", false},
      {"lower-case escape in the pattern", "User-agent: *\nDisallow: /caf%c3%a9\n", kAgent, "/caf%C3%A9", false},
      {"raw and encoded forms tie, allow wins", "User-agent: *\nDisallow: /caf\xc3\xa9\nAllow: /caf%C3%A9\n",
       kAgent, "/caf%C3%A9", true},
      {"encoded length decides the longest", "User-agent: *\nAllow: /caf%C3%A9\nDisallow: /caf\xc3\xa9/\n",
       kAgent, "/caf%C3%A9/x", false},
      {"anchored piece at the end", "User-agent: *\nDisallow: /a*b$\n", kAgent, "/axb", false},
      {"empty Disallow blocks nothing", "User-agent: *\nDisallow:\n", kAgent, "/x", true},
      {"rules before any user-agent ignored", "Disallow: /x\nUser-agent: *\nAllow: /y\n", kAgent, "/x", true},
      {"named group beats *", "User-agent: *\nDisallow: /\n\nUser-agent: dudezodavar\nDisallow: /only\n",
       kAgent, "/x", true},
      {"named group rules apply", "User-agent: *\nDisallow: /\n\nUser-agent: dudezodavar\nDisallow: /only\n",
       kAgent, "/only/1", false},
      {"containment, not equality", "User-agent: agent\nDisallow: /x\n", "my-agent/2.0", "/x", false},
      {"agent compared ignoring case", "User-agent: DudeZodavar\nDisallow: /x\n", "DUDEZODAVAR/0.1", "/x", false},
      {"group for another crawler ignored", "User-agent: othercrawler\nDisallow: /\n", kAgent, "/x", true},
      {"no matching group allows", "User-agent: othercrawler\nDisallow: /\n", kAgent, "/", true},
      {"two * groups merge", "User-agent: *\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n", kAgent, "/b", false},
      {"comment cut off", "User-agent: * # everyone\nDisallow: /x # not /x2\n", kAgent, "/x2", false},
      {"CRLF lines", "User-agent: *\r\nDisallow: /x\r\n", kAgent, "/x", false},
      {"final line without line feed", "User-agent: *\nDisallow: /x", kAgent, "/x", false},
      {"lone CR does not end a line", "User-agent: *\rDisallow: /x\n", kAgent, "/x", true},
      {"key case ignored", "USER-AGENT: *\nDISALLOW: /x\n", kAgent, "/x", false},
      {"* in the middle", "User-agent: *\nDisallow: /*/secret\n", kAgent, "/a/b/secret/c", false},
      {"/a*$ behaves like /a*", "User-agent: *\nDisallow: /a*$\n", kAgent, "/abc", false},
      {"empty token never matches", "User-agent:\nDisallow: /\n", kAgent, "/x", true},
      {"a leading byte-order mark is left out", "\xEF\xBB\xBFUser-agent: *\nDisallow: /private\n", kAgent,
       "/private.html", false},
      {"only one mark is left out: the first line is unknown",
       "\xEF\xBB\xBF\xEF\xBB\xBFUser-agent: *\nDisallow: /private\n", kAgent, "/private.html", true},
  };
  // The decision rows have no Sitemap lines, so base only has to be a valid URL.
  const auto base = u("https://example.com/");
  for (const auto& c : cases) {
    const auto rules = parse_robots_txt(c.robots, base, c.agent);
    EXPECT_EQ(robots_allows_path(rules, c.path), c.allowed)
        << c.why << "\nrobots: " << c.robots << "\nagent: " << c.agent << " path: " << c.path;
  }
}

// In the rows below, a longer contained token outranks a shorter one and "*".
TEST(RobotsParse, GroupsSplitAtUserAgentAfterRulesAndMergeEqualScores) {
  const auto base = u("https://example.com/");
  // "a" and "b" both score 1 against an agent that contains both: both groups, file order.
  const auto two = parse_robots_txt("User-agent: a\nDisallow: /x\nUser-agent: b\nDisallow: /y\n", base, "ab");
  // A User-agent line that follows a rule starts a new group, so "a" and "b" head separate groups
  // that merge on equal score.
  EXPECT_EQ(two.disallow_patterns, (std::vector<std::string>{"/x", "/y"}));

  // Consecutive user-agent lines share one group; a Sitemap line between them does not split it.
  const auto one = parse_robots_txt(
      "User-agent: a\nSitemap: /s.xml\nUser-agent: zzz\nAllow: /p\nDisallow: /q\n", base, "zzz-bot");
  // "a" is not contained in "zzz-bot", but "zzz" heads the same group, so that group's rules
  // apply.
  EXPECT_EQ(one.allow_patterns, (std::vector<std::string>{"/p"}));
  EXPECT_EQ(one.disallow_patterns, (std::vector<std::string>{"/q"}));

  // A higher score clears what lower groups collected, and a later lower one is skipped.
  const auto best = parse_robots_txt(
      "User-agent: *\nDisallow: /star\nUser-agent: dude\nDisallow: /dude\nUser-agent: dudezodavar\n"
      "Disallow: /full\nUser-agent: *\nDisallow: /star2\n",
      base, kAgent);
  // "/star" and "/dude" were cleared when the full-name group was found, and the later "*" group
  // scores lower, so "/star2" is skipped.
  EXPECT_EQ(best.disallow_patterns, (std::vector<std::string>{"/full"}));
  EXPECT_TRUE(best.allow_patterns.empty());
  // found reports that a file text was parsed; a fetch with no file leaves it false.
  EXPECT_TRUE(best.found);
}

// Sitemap lines are kept from every position, including before any group and inside a group for
// another agent, and the key's case is ignored. They resolve against the start URL:
// "/maps/one.xml" from the root, "maps/one.xml" under /shop/. The unparsable one is dropped, and
// repeats are kept.
TEST(RobotsParse, SitemapLinesFromEveryGroupResolveAgainstTheStartUrl) {
  const auto rules = parse_robots_txt(
      "Sitemap: https://other.org/map.xml\n"
      "User-agent: nobody\nSitemap: /maps/one.xml\n"
      "sitemap: maps/one.xml\n"
      "Sitemap: http://[bad\n"
      "Sitemap: /maps/one.xml\n",
      u("https://example.com/shop/"), kAgent);
  std::vector<std::string> got;
  for (const auto& s : rules.sitemaps) got.emplace_back(s.href());
  EXPECT_EQ(got, (std::vector<std::string>{"https://other.org/map.xml", "https://example.com/maps/one.xml",
                                           "https://example.com/shop/maps/one.xml",
                                           "https://example.com/maps/one.xml"}));
}

// Empty or blank patterns never match. "$" anchors only as the last character, so "/x$y" is
// literal. A lower-case escape in the pattern matches an upper-case one in the path, but not the
// reverse. "%zz" is kept as it is, and raw bytes in a pattern match only their escaped form in the
// path.
TEST(RobotsMatch, PatternsAndPaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", "/", false},          {"  ", "/", false},       {"/", "/", true},
      {"*", "/anything", true},  {"$", "", true},          {"$", "/", false},
      {"/a$", "/a", true},       {"/a$", "/ab", false},    {"*.html$", "/x.html", true},
      {"/*.html$", "/x.html.bak", false}, {"/**b", "/ab", true}, {"/a*b*c", "/axbyc", true},
      {"/a*b*c", "/acb", false}, {"/fish*", "/fish", true}, {"/x", "/X", false},
      {"/a*b$", "/axbxb", true}, {"/a*b$", "/axbxc", false}, {"/*.php$", "/a.php/b.php", true},
      {"/*.php$", "/a.php/b.phpx", false}, {"/a*b*c$", "/abcbc", true}, {"/a*b*c$", "/abcb", false},
      {"*a*a*a*b", "/aaaaaaaaaaaaaaaaaaaa", false}, {"/x$y", "/x$y", true}, {"/x$y", "/x", false},
      {"/%7e", "/%7E", true}, {"/%7E", "/%7e", false}, {"/%zz", "/%zz", true},
      {"/\xc3\xa9", "/%C3%A9", true}, {"/\xc3\xa9", "/\xc3\xa9", false}, {"/\xc3\xa9*$", "/%C3%A9x", true},
  };
  // The many "*a" case checks that a pattern that cannot match still fails, rather than matching
  // after backtracking.
  for (const auto& c : cases) {
    EXPECT_EQ(robots_rule_matches(c.pattern, c.path), c.matches)
        << "pattern '" << c.pattern << "' path '" << c.path << "'";
  }
}

// Valid escapes get upper-case hex, raw bytes are percent-encoded, and malformed "%" runs as well
// as "*" and "$" are left as they are. Escaping is needed for a lower-case escape or a raw byte.
TEST(RobotsMatch, PatternEscaping) {
  EXPECT_EQ(detail::escape_robots_pattern("/caf\xc3\xa9/%7e%2F%zz%4"), "/caf%C3%A9/%7E%2F%zz%4");
  EXPECT_EQ(detail::escape_robots_pattern("/plain*$"), "/plain*$");
  EXPECT_FALSE(detail::robots_pattern_needs_escaping("/plain/%7E%2F*$"));
  EXPECT_TRUE(detail::robots_pattern_needs_escaping("/a%2f"));
  EXPECT_TRUE(detail::robots_pattern_needs_escaping("/\xff"));
}

TEST(RobotsMatch, LongPatternsAgainstLongPathsStayFast) {
  // Many stars against a path that almost matches: each mismatch moves only the latest star.
  std::string pattern = "/";
  for (int i = 0; i < 2'000; ++i) pattern += "a*";
  pattern += "b$";
  // With only "a"s and no "b", every placement fails; appending "b" lets the last star take the
  // rest of the path.
  const std::string path = "/" + std::string(8'000, 'a');
  EXPECT_FALSE(robots_rule_matches(pattern, path));
  EXPECT_TRUE(robots_rule_matches(pattern, path + "b"));
}

// The robots path is built from the start URL's scheme, userinfo, host and port, with path, query
// and fragment dropped. It is fetched with an 8000 ms timeout and a 1'048'576-byte cap.
TEST(RobotsFetch, AbsentFileGivesNoRulesAndRequestsTheRootRobotsPath) {
  std::vector<std::string> asked;
  const DocumentGet none = [&](const url::Url& target, std::chrono::milliseconds timeout, std::size_t max) {
    asked.emplace_back(target.href());
    EXPECT_EQ(timeout, std::chrono::milliseconds(8000));
    EXPECT_EQ(max, 1'048'576u);
    return std::optional<std::string>{};
  };
  const auto rules = fetch_robots_rules(none, u("https://user@example.com:8443/blog/post?q=1#f"), kAgent);
  // No document means no rules: nothing found, no sitemaps, every path allowed.
  EXPECT_FALSE(rules.found);
  EXPECT_TRUE(rules.sitemaps.empty());
  EXPECT_EQ(asked, (std::vector<std::string>{"https://user@example.com:8443/robots.txt"}));
  EXPECT_TRUE(robots_allows_path(rules, "/anything"));
}

// The invalid byte becomes the replacement character's UTF-8 bytes, and the stored pattern is kept
// unescaped.
TEST(RobotsFetch, InvalidUtf8IsReadWithReplacement) {
  const DocumentGet get = [](const url::Url&, std::chrono::milliseconds, std::size_t) {
    return std::optional<std::string>("User-agent: *\nDisallow: /caf\xff\n");
  };
  const auto rules = fetch_robots_rules(get, u("https://example.com/"), kAgent);
  ASSERT_TRUE(rules.found);
  EXPECT_EQ(rules.disallow_patterns, (std::vector<std::string>{"/caf\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace palvin::crawler
