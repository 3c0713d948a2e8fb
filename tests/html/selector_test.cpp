// The selector subset and the document views: parsing, HTML matching rules, tree walks.
#include <gtest/gtest.h>

#include "html/document.hpp"

namespace palvin::html {
namespace {

// The ids of the elements matching `selector`, joined with spaces ("-" for an element
// without one).
std::string matching_ids(const std::string& html, const std::string& selector) {
  const auto sel = Selector::parse(selector);
  EXPECT_TRUE(sel.has_value()) << selector;
  if (!sel) return "<unparsed>";
  const Document doc = Document::parse(html);
  std::string out;
  doc.for_each_match(*sel, [&](const Element& el) {
    if (!out.empty()) out += ' ';
    out += std::string(el.attr("id").value_or("-"));
    return true;
  });
  return out;
}

TEST(Selector, ParsesTheSupportedForms) {
  const char* good[] = {"html", "meta[charset]", "meta[http-equiv='content-type']",
                        "script[type=\"application/ld+json\"]", "ul, ol", "#root",
                        "[data-reactroot]", "*", "a[href][rel=nofollow]", " h1 ,h2 "};
  for (const char* text : good) EXPECT_TRUE(Selector::parse(text).has_value()) << text;
  const char* bad[] = {"", ",", "a,", "a b", "a > b", "a:hover", "[", "[x=]", "[x='y]",
                       "#", ".class", "a[x='\\'']", "a[x~='y']"};
  for (const char* text : bad) EXPECT_FALSE(Selector::parse(text).has_value()) << text;
}

TEST(Selector, MatchesWithHtmlRules) {
  struct Case {
    const char* reason;
    const char* html;
    const char* selector;
    const char* ids;
  };
  const Case cases[] = {
      {"http-equiv values ignore ASCII case",
       "<meta id=a http-equiv='Content-Type' content=x><meta id=b http-equiv=refresh>",
       "meta[http-equiv='content-type']", "a"},
      {"name values are case-sensitive",
       "<meta id=a name=Robots content=x><meta id=b name=robots content=y>",
       "meta[name='robots']", "b"},
      {"property values are case-sensitive",
       "<meta id=a property='OG:title'><meta id=b property='og:title'>",
       "meta[property='og:title']", "b"},
      {"rel and type values ignore case as a whole value",
       "<link id=a rel=CANONICAL><link id=b rel='canonical alternate'>"
       "<script id=c type='Application/LD+JSON'></script>",
       "link[rel='canonical'], script[type='application/ld+json']", "a c"},
      {"tag and attribute names are lower-cased by the parser",
       "<DIV id=a DATA-REACTROOT></DIV><div id=b data-react-root></div>",
       "div[data-reactroot]", "a"},
      {"ids compare exactly in standards mode",
       "<!doctype html><div id=root></div><div id=ROOT></div>", "#root", "root"},
      {"ids ignore ASCII case in quirks mode", "<div id=root></div><div id=ROOT></div>",
       "#root", "root ROOT"},
      {"comma lists match each element once, in document order",
       "<ol id=a></ol><ul id=b><li><ul id=c></ul></li></ul>", "ul, ol", "a b c"},
      {"type selectors match any namespace",
       "<p id=p></p><svg><title id=t>icon</title></svg><title id=h>x</title>", "title", "t h"},
      {"a namespaced attribute is not the plain attribute",
       "<svg><a id=x xlink:href='/x'></a><a id=y href='/y'></a></svg>", "a[href]", "y"},
      {"the value case rule holds for HTML elements only",
       "<svg><a id=x type='TEXT/html'></a></svg><a id=y type='TEXT/html'></a>",
       "a[type='text/html']", "y"},
      {"template contents are not in the document",
       "<template><h1 id=hidden>x</h1></template><h1 id=shown>y</h1>", "h1", "shown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matching_ids(c.html, c.selector), c.ids) << c.reason;
  }
}

TEST(Element, TextJoinsEveryTextNodeWithoutSeparators) {
  const Document doc = Document::parse(
      "<div id=d>a<b>b</b><script>var c;</script><style>.d{}</style><!-- no -->"
      "<template>hidden</template><svg><![CDATA[cdata]]></svg> e</div>");
  const auto div = doc.first_match(*Selector::parse("#d"));
  ASSERT_TRUE(div.has_value());
  EXPECT_EQ(div->text(), "abvar c;.d{}cdata e");
  EXPECT_EQ(div->tag_name(), "div");
}

TEST(Document, DeepNestingIsWalkedWithoutRecursion) {
  std::string html;
  for (int i = 0; i < 50'000; ++i) html += "<span>";
  html += "deep";
  const Document doc = Document::parse(html);
  const auto body = doc.first_match(*Selector::parse("body"));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->text(), "deep");
}

TEST(Document, FirstMatchStopsTheWalk) {
  const Document doc = Document::parse("<p id=1></p><p id=2></p>");
  int visited = 0;
  doc.for_each_match(*Selector::parse("p"), [&](const Element&) {
    ++visited;
    return false;
  });
  EXPECT_EQ(visited, 1);
}

}  // namespace
}  // namespace palvin::html
