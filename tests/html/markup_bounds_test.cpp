// The pre-parse shape check: its two limits at the limit and one past it, ordinary markup
// that must never be refused, hostile shapes that must be, and its depth measure against
// the depth of the tree the parser really builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "html/document.hpp"
#include "html/markup_bounds.hpp"

namespace palvin::html {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string page(std::string_view body) { return "<!DOCTYPE html><html><head></head><body>" + std::string(body); }

// The page of `body` made exactly `size` bytes long by a comment before the body (a comment
// adds no work).
std::string sized_page(const std::string& body, std::size_t size) {
  const std::string bare = page("<!---->" + body);
  return page("<!--" + std::string(size - bare.size(), '-') + "-->" + body);
}

// The deepest element nesting of the parsed tree below <body> (template contents skipped).
std::size_t parsed_depth_below_body(std::string_view html) {
  const Document doc = Document::parse(html);
  std::size_t depth = 0;
  std::size_t deepest = 0;
  walk(doc.document_node(), TreeVisitor{[&](const Element&) {
                                          deepest = std::max(deepest, ++depth);
                                          return true;
                                        },
                                        [&](const Element&) { --depth; }, nullptr});
  return deepest >= 2 ? deepest - 2 : 0;  // html and body
}

TEST(MarkupBounds, LimitsAtAndPastTheLimit) {
  struct Case {
    const char* why;
    std::string html;
    std::optional<std::string_view> want;
  };
  const std::string deep_blocks = repeat("<div>", 4'096) + repeat("</section>", 2'063) + repeat("</span>", 2'048);
  const std::string deep_tree =
      repeat("<div>", 1'024) + repeat("</section>", 1'023) + repeat("</span>", 512) + repeat("</div>", 1'024);
  const std::vector<Case> cases = {
      {"4,096 nested divs", page(repeat("<div>", 4'096)), std::nullopt},
      {"4,097 nested divs", page(repeat("<div>", 4'097)), kMarkupTooDeep},
      {"4,096 attributes", page("<p " + repeat("a ", 4'096) + ">x</p>"), std::nullopt},
      {"4,097 attributes", page("<p " + repeat("a ", 4'097) + ">x</p>"), kMarkupTooManyAttributes},
      {"4,097 attributes with values", page("<p " + repeat("x='1' ", 4'097) + ">"), kMarkupTooManyAttributes},
      {"4,097 attributes on an unfinished tag", page("<p " + repeat("a=b ", 4'097)), kMarkupTooManyAttributes},
      {"attributes of many tags do not add up", page(repeat("<i " + repeat("a ", 100) + ">x</i>", 100)),
       std::nullopt},
      // The attributes of an end tag cost the tokenizer the same comparisons, but the limit of
      // one tag's attributes is a limit on start tags.
      {"attributes of an end tag count as work only", sized_page("<p>x</p " + repeat("a ", 4'097) + ">", 1'100'000),
       std::nullopt},
      // Below about 1 MiB the work limits are their floors: one tag of 4,096 attributes; the
      // nesting work of 4,096 nested blocks that search the whole stack twice and 16 more
      // searches of that depth: here 4,096 blocks that search it once (for a <p> to close:
      // 0 + 1 + ... + 4,095), 2,063 end tags at that depth that search it all in vain and
      // 2,048 that stop at the top block.
      {"attribute work at the floor", page("<p " + repeat("a ", 4'096) + ">"), std::nullopt},
      {"attribute work one past the floor", page("<p " + repeat("a ", 4'096) + "><i a>"), kMarkupTooManyAttributes},
      {"nesting work at the floor", page(deep_blocks), std::nullopt},
      {"nesting work one past the floor", page("<div></div>" + deep_blocks), kMarkupTooDeep},
      // Four formatting elements closed by a block are re-created in each later paragraph.
      {"re-created elements at the floor", page("<div><b><i><u><s></div>" + repeat("<p>x</p>", 4'096)), std::nullopt},
      {"re-created elements one paragraph past the floor",
       page("<div><b><i><u><s></div>" + repeat("<p>x</p>", 4'097)), kMarkupTooDeep},
      // Larger pages may do 16 units of attribute work and 48 of nesting work per byte and
      // re-create one element per 8 bytes;
      // the page one byte shorter is past.
      {"attribute work at the limit per byte", sized_page(repeat("<br" + repeat(" a", 64) + ">", 8'192), 2'097'152),
       std::nullopt},
      {"attribute work one byte past", sized_page(repeat("<br" + repeat(" a", 64) + ">", 8'192), 2'097'151),
       kMarkupTooManyAttributes},
      // 64 trees that each cost 3 x 2^19: 1,024 nested blocks (0 + 1 + ... + 1,023), 1,023 end
      // tags that search all 1,024 in vain, 512 that stop at the top block and 1,024 that close
      // one.
      {"nesting work at the limit per byte", sized_page(repeat(deep_tree, 64), 2'097'152), std::nullopt},
      {"nesting work one byte past", sized_page(repeat(deep_tree, 64), 2'097'151), kMarkupTooDeep},
      {"re-created elements at the limit per byte",
       sized_page("<div><b><i></div>" + repeat("<p>x</p>", 65'536), 1'048'576), std::nullopt},
      {"re-created elements one byte past", sized_page("<div><b><i></div>" + repeat("<p>x</p>", 65'536), 1'048'575),
       kMarkupTooDeep},
      // While a formatting element is open, each character of text searches the open elements
      // up to it: below 256 KiB, 4,096 characters at the deepest level (a bold at position
      // 4,095 costs 4,096 per character); larger pages 64 per byte.
      {"text under a deep bold at the floor", page(repeat("<div>", 4'095) + "<b>" + std::string(4'096, 'x')),
       std::nullopt},
      {"text under a deep bold one past the floor", page(repeat("<div>", 4'095) + "<b>" + std::string(4'097, 'x')),
       kMarkupTooDeep},
      {"text under a deep bold at the limit per byte",
       sized_page(repeat("<div>", 4'095) + "<b>" + std::string(32'768, 'x'), 2'097'152), std::nullopt},
      {"text under a deep bold one byte past",
       sized_page(repeat("<div>", 4'095) + "<b>" + std::string(32'768, 'x'), 2'097'151), kMarkupTooDeep},
      // A character is counted once however many bytes it takes; a "<" that starts no tag is one.
      {"two-byte characters at the floor", page(repeat("<div>", 4'095) + "<b>" + repeat("\u00e9", 4'096)),
       std::nullopt},
      {"two-byte characters one past", page(repeat("<div>", 4'095) + "<b>" + repeat("\u00e9", 4'097)),
       kMarkupTooDeep},
      {"lone < characters at the floor", page(repeat("<div>", 4'095) + "<b>" + repeat("< ", 2'048)), std::nullopt},
      {"lone < characters one past", page(repeat("<div>", 4'095) + "<b>" + repeat("< ", 2'048) + "<"),
       kMarkupTooDeep},
      // Each level of a table holds a table, a row group, a row, a cell and a link: the last
      // link of 819 levels sits at position 4,094 (4,097 characters fit under the floor).
      {"text in links through table cells at the floor",
       page(repeat("<table><tr><td><a href=x>", 819) + std::string(4'097, 'x')), std::nullopt},
      {"text in links through table cells one past",
       page(repeat("<table><tr><td><a href=x>", 819) + std::string(4'098, 'x')), kMarkupTooDeep},
      // A bold closed by its paragraph is re-created at the top of the open elements before
      // the next text (the "x" inside the paragraph costs 2 per character).
      {"text under a re-created bold at the floor",
       page("<p><b>x</p>" + repeat("<div>", 4'095) + std::string(4'095, 'x')), std::nullopt},
      {"text under a re-created bold one past",
       page("<p><b>x</p>" + repeat("<div>", 4'095) + std::string(4'096, 'x')), kMarkupTooDeep},
      // Text in svg and the rest of the page after <plaintext> search the same way.
      {"text in svg under a bold at the floor",
       page(repeat("<div>", 2'047) + "<b><svg><foreignObject>" + std::string(8'192, 'x')), std::nullopt},
      {"text in svg under a bold one past",
       page(repeat("<div>", 2'047) + "<b><svg><foreignObject>" + std::string(8'193, 'x')), kMarkupTooDeep},
      {"plain text under a deep bold at the floor",
       page(repeat("<div>", 4'095) + "<b><plaintext>" + std::string(4'096, 'x')), std::nullopt},
      {"plain text under a deep bold one past",
       page(repeat("<div>", 4'095) + "<b><plaintext>" + std::string(4'097, 'x')), kMarkupTooDeep},
      // Formatting elements inside svg and MathML: a breakout tag closes the foreign elements
      // and opens the bold in HTML; at an integration point the bold opens inside. Either
      // way the bold ends at position 4,095 and text under it searches 4,096 per character.
      {"text under a bold that breaks out of svg at the floor",
       page(repeat("<div>", 4'095) + "<svg><b>" + std::string(4'096, 'x')), std::nullopt},
      {"text under a bold that breaks out of svg one past",
       page(repeat("<div>", 4'095) + "<svg><b>" + std::string(4'097, 'x')), kMarkupTooDeep},
      {"text under a bold in a MathML text point at the floor",
       page(repeat("<div>", 4'093) + "<math><mi><b>" + std::string(4'096, 'x')), std::nullopt},
      {"text under a bold in a MathML text point one past",
       page(repeat("<div>", 4'093) + "<math><mi><b>" + std::string(4'097, 'x')), kMarkupTooDeep},
      {"text under a bold in foreignObject at the floor",
       page(repeat("<div>", 4'093) + "<svg><foreignObject><b>" + std::string(4'096, 'x')), std::nullopt},
      {"text under a bold in foreignObject one past",
       page(repeat("<div>", 4'093) + "<svg><foreignObject><b>" + std::string(4'097, 'x')), kMarkupTooDeep},
      {"text under a bold in HTML annotation-xml one past",
       page(repeat("<div>", 4'093) + "<math><annotation-xml encoding='text/html'><b>" + std::string(4'097, 'x')),
       kMarkupTooDeep},
      // Each <svg><b> pair nests a bold in the last one: the last of 2,048 is at position 2,047.
      {"svg and bold pairs at the floor", page(repeat("<svg><b>", 2'048) + std::string(8'192, 'x')), std::nullopt},
      {"svg and bold pairs one past", page(repeat("<svg><b>", 2'048) + std::string(8'193, 'x')), kMarkupTooDeep},
      // A select in a template opens inside it: each pair nests two levels.
      {"select and template pairs at the depth limit", page(repeat("<select><template>", 2'048)), std::nullopt},
      {"select and template pairs one past", page(repeat("<select><template>", 2'048) + "<select>"),
       kMarkupTooDeep},
      // Cells outside a table are ignored, so the underlines nest.
      {"underlines between stray cells at the floor", page(repeat("<th><u>", 4'096) + std::string(4'096, 'x')),
       std::nullopt},
      {"underlines between stray cells one past", page(repeat("<th><u>", 4'096) + std::string(4'097, 'x')),
       kMarkupTooDeep},
      {"nested headings at the limit", page(repeat("<h2><div>", 4) + "text"), std::nullopt},
      {"nested headings one past", page(repeat("<h2><div>", 4) + "<h3>text"), kMarkupTooDeep},
  };
  for (const auto& c : cases) {
    const auto got = markup_refusal(c.html);
    EXPECT_EQ(got, c.want) << c.why << ": got " << (got ? *got : "nothing");
  }
}

TEST(MarkupBounds, OrdinaryMarkupIsNeverRefused) {
  struct Case {
    const char* why;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"unclosed list items", page("<ul>" + repeat("<li>item", 10'000) + "</ul>")},
      {"unclosed paragraphs", page(repeat("<p>text", 10'000))},
      {"paragraphs before blocks", page(repeat("<p>text<div>block</div>", 5'000))},
      {"unclosed cells and rows", page("<table>" + repeat("<tr><td>a<td>b<th>c", 5'000) + "</table>")},
      {"unclosed row groups", page("<table>" + repeat("<tbody><tr><td>a", 5'000) + "</table>")},
      {"unclosed options", page("<select>" + repeat("<option>o", 10'000) + "</select>")},
      {"unclosed definitions", page("<dl>" + repeat("<dt>t<dd>d", 5'000) + "</dl>")},
      {"void elements", page(repeat("<br><img src=x><input><hr><meta><link><wbr>", 5'000))},
      {"self-closing svg shapes", page("<svg>" + repeat("<g/><path d='M0'/>", 5'000) + "</svg>")},
      {"tags inside a script", page("<script>" + repeat("<div>", 10'000) + "</script>")},
      {"tags inside a style", page("<style>" + repeat("<div>", 10'000) + "</style>")},
      {"tags inside a textarea", page("<textarea>" + repeat("<div>", 10'000) + "</textarea>")},
      {"tags inside a comment", page("<!--" + repeat("<div>", 10'000) + "-->")},
      {"a script end tag in upper case", page(repeat("<script>x</SCRIPT>", 10'000))},
      {"unclosed inline elements inside blocks", page(repeat("<div><span>x</div>", 10'000))},
      {"unclosed links", page(repeat("<a href=x>link", 10'000))},
      {"unclosed headings", page(repeat("<h2>title", 10'000))},
      {"repeated html and body tags", page(repeat("<html><body>", 10'000))},
      {"a > inside a quoted value", page(repeat("<div title='>'></div>", 10'000))},
      {"bold left open in every paragraph", page(repeat("<p><b>bold words</b> then <b>more left open</p>", 10'000))},
      {"unclosed nobr", page(repeat("<nobr>text", 10'000))},
      {"font tags left open in table cells", page("<table>" + repeat("<tr><td><font color=red>x", 10'000) + "</table>")},
      {"a bold left open before a deep layout",
       page("<p><b>Note:</p>" + repeat("<div class=wrap>", 40) +
            repeat("<p>Words of an article with <a href=x>a link</a> in it.</p>", 20'000))},
      {"links and bold 300 divs deep",
       page(repeat("<div>", 300) + repeat("<p>text <b>bold</b> and <a href=x>a link</a> more text</p>", 2'000))},
      {"all text in a bold opened at the top", page("<b>" + repeat("<div><p>Words of a long article.</p></div>", 20'000))},
      {"svg icons in links",
       page(repeat("<a href=x><svg viewBox='0 0 24 24'><path d='M0 0h24v24H0z'/><title>icon</title></svg>Label</a>",
                   5'000))},
      {"script templates under a bold",
       page(repeat("<div>", 50) + "<b><script type=text/template>" + repeat("<div><b>{{name}}</b></div>", 10'000) +
            "</script>")},
      {"bold left open in list items", page("<ul>" + repeat("<li><b>an item of the list", 10'000))},
      {"headings in a heading", page(repeat("<h1>title <h2>sub</h2></h1><div><h2>a<div><h3>b</h3></div></h2></div>", 5'000))},
      // Editors leave formatting misnested across paragraphs: the adoption agency closes the
      // misnested elements again and keeps at most three clones, so the stack stays shallow.
      {"misnested formatting blocks",
       page(repeat("<b><i><u><s><em><p>" + repeat("words of text ", 50) + "</b></i>" + repeat("more words ", 50) +
                       "</u></s>" + repeat("other words ", 50) + "</em></p>",
                   40))},
      // Each block start tag searches the stack for a <p> down to the wrappers' bottom, but
      // the inline tags and end tags stop near the top.
      {"a 4.9 MB article inside 300 wrappers", [] {
         const std::string section =
             "<section><h2>How does it work?</h2><p>Lorem ipsum dolor sit amet, <a href='/topic/1'>adipiscing</a> "
             "elit, sed do <b>labore</b> et dolore magna aliqua, <a href='https://other.example.org/' "
             "rel=nofollow>exercitation</a> ullamco.</p><h3>Details</h3><ul><li>First point</li><li>Second "
             "point</li></ul><img src='/img/1.png' alt='Figure'><table><tr><td>a</td><td>1</td></tr></table>"
             "<blockquote>Quoted text</blockquote></section>\n";
         return page(repeat("<div class=wrap>", 300) + repeat(section, 4'900'000 / section.size()));
       }()},
      {"formatting in svg text and MathML", page(repeat("<p><svg><text>a <tspan>b</tspan></text></svg> <math><mi>x</mi><mo>+</mo><mn>1</mn></math> <b>c</b></p>", 5'000))},
  };
  for (const auto& c : cases) {
    const auto got = markup_refusal(c.html);
    EXPECT_FALSE(got.has_value()) << c.why << ": " << got.value_or("");
  }
}

TEST(MarkupBounds, HostileNestingIsRefused) {
  struct Case {
    const char* why;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"nested divs", page(repeat("<div>", 100'000))},
      {"self-closing syntax on HTML elements", page(repeat("<div/>", 5'000))},
      {"list items in nested lists", page(repeat("<ul><li>", 3'000))},
      {"nested svg groups", page("<svg>" + repeat("<g>", 5'000))},
      {"nested tables", page(repeat("<table><tr><td>", 2'000))},
      {"end tags blocked by a block", page(repeat("<span><div></span>", 3'000))},
      {"formatting end tags across blocks", page(repeat("<b><div></b>", 3'000))},
      {"links around blocks", page(repeat("<a><div>", 3'000))},
      {"nested spans with a script between", page(repeat("<span><script>x</script>", 5'000))},
      {"many deep trees side by side", page(repeat(repeat("<div>", 4'000) + repeat("</div>", 4'000), 100))},
      {"deep and wide at once", page(repeat("<div>", 4'000) + repeat("<i>x</i>", 100'000))},
      {"formatting elements re-created in every paragraph",
       page("<div>" + [] {
              std::string open;
              for (int i = 0; i < 4'000; ++i) open += "<b id=" + std::to_string(i) + ">";
              return open;
            }() + "</div>" + repeat("<p>x</p>", 25'000))},
      {"headings nested through blocks", page(repeat("<h2><div>", 100) + repeat("text ", 100'000))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markup_refusal(c.html), kMarkupTooDeep) << c.why;
  }
}

TEST(MarkupBounds, ManyTagsWithManyAttributesAreRefused) {
  // 200 tags of 4,096 distinct attributes each (about 4.7 MB): each tag alone is allowed.
  std::string tag = "<i";
  for (int i = 0; i < 4'096; ++i) tag += " a" + std::to_string(i) + "=v";
  tag += ">x</i>";
  EXPECT_EQ(markup_refusal(page(tag)), std::nullopt);
  EXPECT_EQ(markup_refusal(page(repeat(tag, 200))), kMarkupTooManyAttributes);
}

// Formatting elements closed by a block are re-created before the next text or inline
// element, at most three equal ones, and the end of a table cell drops the ones opened in it.
TEST(MarkupBounds, CountsRecreatedFormattingElements) {
  struct Case {
    const char* html;
    std::uint64_t reopened;
  };
  const Case cases[] = {
      {"<div><b><i></div>x", 2},
      {"<div><b><i></div><p>x</p><p>y</p>", 4},
      {"<div><b></b></div>x", 0},
      {"<p><b>1</p><p><b>2</p><p><b>3</p><p><b>4</p><p>5", 1 + 2 + 3 + 3},
      {"<p><b id=1>1</p><p><b id=2>2</p><p><b id=3>3</p><p><b id=4>4</p><p>5", 1 + 2 + 3 + 4},
      {"<table><tr><td><b>x</td><td>y</td></tr></table>z", 0},
      {"<div><a href=1></div><a href=2>x</a>y", 0},
      {"<div><b></div><div>block</div>", 1},
      {"<div><b></div><svg><g>x</g></svg>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::measure_markup(c.html).reopened, c.reopened) << c.html;
}

// Before each character of text the parser looks for the last formatting element among the
// open elements, from the bottom: the position of that element plus one, when it is open.
TEST(MarkupBounds, CountsTheSearchBeforeEachCharacter) {
  struct Case {
    const char* html;
    std::uint64_t text_work;
  };
  const Case cases[] = {
      {"<b>abc", 3},
      {"<div><b>abc</b>def", 3 * 2},
      {"<div><b><div>abc", 3 * 2},
      {"<b><i>ab</i>cd", 2 * 2 + 2 * 1},
      {"<p><b>x</p>yz", 1 * 2 + 2 * 1},
      {"<table><tr><td>abc", 0},
      // Text straight inside a table or row is moved out of it without the search.
      {"<b><table>abc", 0},
      {"<b><table><tr>abc</table>de", 2 * 1},
      {"<b><table><tr><td>abc", 0},
      {"<table><tr><td><a>abc", 3 * 5},
      {"<b>\u00e9<", 2},
      {"<b><script>abc</script>", 0},
      {"<b><!--abc-->", 0},
      {"<b><plaintext>abc", 3},
      // Text in svg is inserted as it is, but an integration point takes HTML rules.
      {"<b><svg><text>ab</text></svg>", 0},
      {"<b><svg><foreignObject>ab", 2 * 1},
      {"<b><math><mi>ab", 2 * 1},
      // An end tag with a block above the bold moves a clone of it above the block, where
      // the next round closes it (with the italic above it, re-created before the text).
      {"<b><div></b>ab", 0},
      {"<b><div><i></b>ab", 2 * 2},
      {"abc<div>def", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::measure_markup(c.html).text_work, c.text_work) << c.html;
}

// Tags in svg and MathML content: a breakout tag closes the foreign elements down to an HTML
// element or an integration point and opens in HTML; at an integration point HTML tags open
// inside; other tags (and text) stay foreign, and text there searches nothing. In a select
// other tags are ignored, but a template inside it takes HTML again. Rows and cells outside
// a table are ignored.
TEST(MarkupBounds, FollowsForeignContentSelectsAndTables) {
  struct Case {
    const char* html;
    std::size_t depth;
    std::uint64_t text_work;
  };
  const Case cases[] = {
      {"<svg><b>ab", 1, 2 * 1},
      {"<div><svg><g><b>ab", 3, 2 * 2},
      {"<svg><foreignObject><b>ab", 3, 2 * 3},
      {"<math><mi><b>ab", 3, 2 * 3},
      {"<math><annotation-xml encoding='text/html'><b>ab", 3, 2 * 3},
      {"<math><annotation-xml encoding=\"application/xhtml+xml\"><b>ab", 3, 2 * 3},
      {"<math><annotation-xml><b>ab", 2, 2 * 1},
      {"<math><annotation-xml><svg><g>ab", 4, 0},
      {"<b><math><mi><mglyph>ab", 4, 0},
      {"<svg><font color=red>ab", 1, 2 * 1},
      {"<b><svg><font>ab", 3, 0},
      {"<svg><g><g></g></g></svg><b>ab", 3, 2 * 1},
      {"<b><svg><g></b>ab", 3, 0},
      {"<svg><b>" "<svg><b>" "<svg><b>ab", 3, 2 * 3},
      {"<select><b>ab", 1, 0},
      {"<select><option><div>ab", 2, 0},
      {"<select><template><b>ab", 3, 2 * 3},
      {"<select><template><select><template>", 4, 0},
      {"<select><select><select>", 1, 0},
      // A template end tag with no template open is ignored, in a select too.
      {"<select>ab</template>cd", 1, 0},
      {"<select me>\xc3ie</template>w\xe0o</h\xff\xff\xff", 1, 0},
      // Rows, cells and row groups outside a table are ignored.
      {"<tbody><b><tbody><b>ab", 2, 2 * 2},
      {"<td><b><td>ab", 1, 2 * 1},
      {"<table><td><b>ab", 5, 2 * 5},
      // A caption or column inside a table closes the cell and what is open in it.
      {"<table><tr><td><b><col>ab", 5, 0},
      {"<table><tr><td><b><caption>ab", 5, 0},
  };
  for (const auto& c : cases) {
    const auto m = detail::measure_markup(c.html);
    EXPECT_EQ(m.depth, c.depth) << c.html;
    EXPECT_EQ(m.text_work, c.text_work) << c.html;
  }
}

// The adoption agency clones at most three formatting elements between the one an end tag
// closes and the block above it; the parser takes those further down off the list but leaves
// them open, so each misnested paragraph leaves its italic open.
TEST(MarkupBounds, MisnestedFormattingLeavesOneElementOpen) {
  const std::string block = "<b><i><u><s><em><p>x</b></i>y</u></s>z</em></p>";
  struct Case {
    std::size_t blocks;
    std::size_t depth;
    std::uint64_t text_work;
  };
  const Case cases[] = {
      // x under the emphasis at position 4; y under its clone at 3 (the italic stays below
      // the clones); z under its third clone at 1. Each block sits one level above the last.
      {1, 6, 5 + 4 + 2},
      {2, 7, (5 + 4 + 2) + (6 + 5 + 3)},
      {10, 15, 10 * (5 + 4 + 2) + 45 * 3},
  };
  for (const auto& c : cases) {
    const auto m = detail::measure_markup(repeat(block, c.blocks));
    EXPECT_EQ(m.depth, c.depth) << c.blocks;
    EXPECT_EQ(m.text_work, c.text_work) << c.blocks;
  }
}

TEST(MarkupBounds, DepthFollowsTheParsedTree) {
  // Small documents of each shape: the measured depth stays within two levels of the
  // depth of the tree the parser builds (the measure leaves out html and body, and a few
  // repairs of the tree builder are approximated).
  const std::vector<std::string> documents = {
      page(repeat("<div>", 300)),
      page("<ul>" + repeat("<li>item", 300) + "</ul>"),
      page(repeat("<ul><li>", 150)),
      page(repeat("<p>text", 300)),
      page("<table>" + repeat("<tr><td>a<td>b", 300) + "</table>"),
      page(repeat("<table><tr><td>", 100)),
      page(repeat("<table><td>", 100)),
      page("<select>" + repeat("<option>o", 300) + "</select>"),
      page(repeat("<div><span>x</div>", 300)),
      page(repeat("<span><div></span>", 150)),
      page(repeat("<a href=x>link", 300)),
      page(repeat("<div/>", 300)),
      page("<svg>" + repeat("<g/>", 300) + "</svg>"),
      page("<svg>" + repeat("<g>", 300) + "</svg>"),
      page(repeat("<dl><dt>a<dd>", 150)),
      page(repeat("<h1>a<h2>b", 300)),
      page(repeat("<section><p>a<article>", 100)),
      page(repeat("<table><tr><td><a href=x>", 60) + "text"),
      page("<p><b>x</p>" + repeat("<div>", 300) + "text"),
      page(repeat("<b id=1><div><i></b>", 100) + "text"),
      page(repeat("<svg><b>", 300) + "text"),
      page(repeat("<svg><foreignObject><b>", 200) + "text"),
      page(repeat("<math><mi><b>", 200) + "text"),
      page(repeat("<math><annotation-xml encoding=text/html><div>", 200) + "text"),
      page(repeat("<math><annotation-xml><div>", 200) + "text"),
      page(repeat("<svg><g><p>", 200) + "text"),
      page(repeat("<select><option><div><b>", 150) + "text"),
  };
  for (const auto& html : documents) {
    const std::size_t measured = detail::measure_markup(html).depth;
    const std::size_t parsed = parsed_depth_below_body(html);
    EXPECT_LE(measured, parsed + 2) << html.substr(0, 120);
    EXPECT_GE(measured + 2, parsed) << html.substr(0, 120);
  }
}

TEST(MarkupBounds, MeasuresSimpleShapesExactly) {
  EXPECT_EQ(detail::measure_markup("<div><div></div></div><p>").depth, 2u);
  EXPECT_EQ(detail::measure_markup("<p a b=c d='>' e=\">\" f>").attributes, 5u);
  EXPECT_EQ(detail::measure_markup("<p =a>").attributes, 1u);
  EXPECT_EQ(detail::measure_markup("").depth, 0u);
  EXPECT_EQ(detail::measure_markup("<").depth, 0u);
  EXPECT_EQ(detail::measure_markup("text < more <!-- <div> --> <? <div> ?>").depth, 0u);
  EXPECT_EQ(detail::measure_markup("<plaintext><div><div>").depth, 0u);
  // A start tag that closes a <p> searches down to a barrier; an end tag down to its element.
  EXPECT_EQ(detail::measure_markup("<div><div></div></div>").nesting_work, 0u + 1u + 1u + 1u);
  // An end tag of a formatting element that is not on the list is ignored without a search;
  // another end tag that matches nothing searches down to a special element.
  EXPECT_EQ(detail::measure_markup("<span><span></strike></blink>").nesting_work, 0u + 0u + 0u + 2u);
  EXPECT_EQ(detail::measure_markup("<p a b><i c>").attribute_work, 4u + 1u);
  EXPECT_EQ(detail::measure_markup("<h1><div><h2><div><h3>").headings, 3u);
  EXPECT_EQ(detail::measure_markup("<h4><div><h5>").headings, 0u);
}

}  // namespace
}  // namespace palvin::html
