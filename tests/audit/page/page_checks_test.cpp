/*
 * Tests the small page helpers that the rules build on. They cover reading a canonical from a Link
 * header, resolving the canonical against the page URL, and indexability from status and robots
 * directives. They also cover suspecting a client-rendered shell and reading the charset from
 * Content-Type, then comparing it with the page's own. Most tests are tables of rows run in a
 * loop, and each failing row prints its input so it can be found.
 */
#include <gtest/gtest.h>

#include "audit/page/page_checks.hpp"

using namespace palvin;
using namespace palvin::audit;

namespace {
// Parses a literal and unwraps the result directly. Every call site passes a well-formed absolute
// URL.
url::Url U(const char* s) { return *url::parse(s); }
}  // namespace

// Accepted forms are double quotes, single quotes, bare values, any letter case in the parameter
// and relation, and a target with spaces inside the brackets. The rejected rows show that the
// relation value must be exactly "canonical", written straight after "rel=", for the entry to
// count.
TEST(ScanRelCanonical, RelationFormsAndBrackets) {
  struct Case {
    const char* link;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(<https://a.test/c>; rel="canonical")", "https://a.test/c"},
      {R"(<https://a.test/c>; rel='canonical')", "https://a.test/c"},
      {R"(<https://a.test/c>; rel=canonical)", "https://a.test/c"},
      {R"(<https://a.test/C>; REL="Canonical")", "https://a.test/C"},  // case ignored, target kept
      {R"(< https://a.test/c >; rel=canonical)", "https://a.test/c"},   // target trimmed
      {R"(<https://a.test/p>; rel="preload", <https://a.test/c>; rel="canonical")", "https://a.test/c"},
      // An entry naming the relation without brackets is passed over.
      {R"(https://a.test/x; rel=canonical, <https://a.test/c>; rel=canonical)", "https://a.test/c"},
      {R"(<https://a.test/c>; rel="canonical alternate")", std::nullopt},
      {R"(<https://a.test/c>; rel = "canonical")", std::nullopt},
      {R"(<https://a.test/c>; rel="alternate")", std::nullopt},
      {R"(<https://a.test/c; rel=canonical)", std::nullopt},  // no closing bracket
      {"", std::nullopt},
      // Entries split at every comma, even one inside the target.
      {R"(<https://a.test/a,b>; rel=canonical)", std::nullopt},
  };
  // Streaming the Link text lets a failing row be named by its input.
  for (const auto& c : cases) EXPECT_EQ(scan_rel_canonical(c.link), c.want) << c.link;
}

// A canonical element takes precedence over the header, and any fragment is dropped. Relative
// references resolve against the page URL. For example, "other" against /dir/page?q=1 gives
// /dir/other, and "/root" gives /root at the host.
TEST(ResolveCanonical, ElementFirstThenLinkHeaderResolvedWithoutFragment) {
  const url::Url page_url = U("https://a.test/dir/page?q=1");
  struct Case {
    std::optional<std::string> element;
    std::optional<std::string> link;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://a.test/c#frag", std::nullopt, "https://a.test/c"},
      {"/root", std::nullopt, "https://a.test/root"},
      {"other", std::nullopt, "https://a.test/dir/other"},
      {"", std::nullopt, "https://a.test/dir/page?q=1"},  // an empty reference is the page itself
      {"https://a.test/e", "<https://a.test/h>; rel=canonical", "https://a.test/e"},
      {std::nullopt, "<https://a.test/h#x>; rel=canonical", "https://a.test/h"},
      {std::nullopt, "</rel>; rel=canonical", "https://a.test/rel"},
      {std::nullopt, "<https://a.test/h>; rel=next", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"http://[bad", std::nullopt, std::nullopt},  // no URL even relative to the page
  };
  // The element text is placed on an otherwise default page, so only the canonical and the Link
  // value vary between rows.
  for (const auto& c : cases) {
    html::ExtractedPage p;
    p.canonical = c.element;
    auto got = resolve_canonical(p, c.link, page_url);
    std::optional<std::string> text;
    // Comparing the href text lets "no usable canonical" (nullopt) and a resolved URL be checked
    // in one expectation.
    if (got) text = std::string(got->href());
    EXPECT_EQ(text, c.want) << c.element.value_or("-") << " | " << c.link.value_or("-");
  }
}

// Statuses from 200 to 399 are indexable and 400 is not. An empty header string adds no directive.
// "noindex" blocks in any letter case, whether it comes from the header list or from the robots
// meta.
TEST(PageChecks, Indexability) {
  html::ExtractedPage p;
  EXPECT_TRUE(is_page_indexable(p, std::nullopt, 200));
  EXPECT_TRUE(is_page_indexable(p, std::nullopt, 399));
  EXPECT_FALSE(is_page_indexable(p, std::nullopt, 400));
  EXPECT_TRUE(is_page_indexable(p, std::string(""), 200));
  EXPECT_FALSE(is_page_indexable(p, std::string("none, NoIndex"), 200));
  p.robots = "index, follow";
  EXPECT_TRUE(is_page_indexable(p, std::nullopt, 200));
  p.robots = "NOINDEX";
  EXPECT_FALSE(is_page_indexable(p, std::nullopt, 200));
}

// These rows pin the boundary. With a mount marker and 3 scripts, 80 words clears suspicion and 79
// words raises it. With 0 words, 2 scripts or a missing mount marker is not enough.
TEST(PageChecks, ClientRenderingAtTheWordBoundary) {
  auto page = [](bool mount, std::uint32_t scripts, int words) {
    html::ExtractedPage p;
    p.app_mount = mount;
    p.scripts = scripts;
    // Each appended "word " adds exactly one word, so the count passed in is the page's word
    // count.
    for (int i = 0; i < words; ++i) p.body_text += "word ";
    return p;
  };
  EXPECT_FALSE(client_render_suspected(page(true, 3, 80)));
  EXPECT_TRUE(client_render_suspected(page(true, 3, 79)));
  EXPECT_FALSE(client_render_suspected(page(true, 2, 0)));
  EXPECT_FALSE(client_render_suspected(page(false, 9, 0)));
}

// The charset is taken from a parameter after the media type. The name matches in any case and may
// have spaces around "=". The value loses its quotes and surrounding spaces, and an empty value
// moves the search on to the next parameter.
TEST(PageChecks, ContentTypeCharset) {
  struct Case {
    const char* content_type;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=\"ISO-8859-1\"", "ISO-8859-1"},
      {"text/html; CHARSET = 'latin1' ", "latin1"},
      {"text/html; charset=\"\"; charset=utf-8", "utf-8"},  // an empty value is skipped
      {"text/html; boundary=x; charset=a=b", "a=b"},        // split at the first "=" only
      {"charset=utf-8", std::nullopt},                      // the media type piece is skipped
      {"text/html; charset", std::nullopt},
      {"text/html; xcharset=utf-8", std::nullopt},
      {"text/html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.content_type), c.want) << c.content_type;
}

// A conflict needs both the page charset and an HTTP charset. When the two differ, the HTTP value
// is returned without its quotes.
TEST(PageChecks, CharsetConflict) {
  using O = std::optional<std::string>;
  // Values that differ only in letter case do not conflict.
  EXPECT_EQ(conflicting_http_charset(O("UTF-8"), O("text/html; charset=utf-8")), std::nullopt);
  EXPECT_EQ(conflicting_http_charset(O("UTF-8"), O("text/html; charset=\"iso-8859-1\"")), O("iso-8859-1"));
  EXPECT_EQ(conflicting_http_charset(O("UTF-8"), O("text/html")), std::nullopt);
  // With no page charset, or no Content-Type, there is nothing to compare, so the result is
  // nullopt.
  EXPECT_EQ(conflicting_http_charset(std::nullopt, O("text/html; charset=latin1")), std::nullopt);
  EXPECT_EQ(conflicting_http_charset(O("utf-8"), std::nullopt), std::nullopt);
  // The stored charset is compared as stored: surrounding spaces make it differ.
  EXPECT_EQ(conflicting_http_charset(O(" utf-8"), O("text/html; charset=utf-8")), O("utf-8"));
  // Each character is lower-cased on its own: a final capital sigma equals a small sigma.
  EXPECT_EQ(conflicting_http_charset(O("x\u03a3"), O("text/html; charset=x\u03c3")), std::nullopt);
}
