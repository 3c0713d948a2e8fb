// The extractor over small documents: every selector step, the three bounds and their
// notes, links, labels and the helpers beside the extractor.
#include <gtest/gtest.h>

#include <functional>

#include "html/extract.hpp"

namespace palvin::html {
namespace {

const url::Url& page_url() {
  static const url::Url u = *url::parse("https://www.example.com/dir/page?x=1");
  return u;
}

ExtractedPage extract(const std::string& html) { return extract_document(html, page_url()); }

// Quotes a present value so an empty string prints as '' and stays distinct from a missing one,
// which prints as <absent>.
std::string show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "<absent>"; }

// Builds "['One', '']" from {"One", ""}; the first item gets no leading comma, and an empty vector
// gives "[]".
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", '" : "'") + v[i] + "'";
  return out + "]";
}

std::string show(const std::vector<url::Url>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + std::string(v[i].href());
  return out + "]";
}

// Notes are printed with the same show as the page's notes, so the comparison is on identical
// text; the braced list binds to the by-value vector.
std::string expected_notes(std::vector<std::string> notes) { return show(notes); }

using Field = std::function<std::string(const ExtractedPage&)>;

// One row: a document, the field it is about, the wanted text of that field.
struct Case {
  // Printed only when the row fails, together with the html, to name the rule being checked.
  const char* reason;
  std::string html;
  // Projects the extracted page onto text, so one row checks one aspect and a failure shows both
  // sides as strings.
  Field field;
  std::string want;
};

const Field kLang = [](const ExtractedPage& p) { return show(p.lang); };
const Field kCharset = [](const ExtractedPage& p) { return show(p.charset); };
const Field kRobots = [](const ExtractedPage& p) { return show(p.robots); };
const Field kTitle = [](const ExtractedPage& p) { return show(p.title); };
const Field kDescription = [](const ExtractedPage& p) { return show(p.description); };
const Field kCanonical = [](const ExtractedPage& p) { return show(p.canonical); };
// Printed with std::to_string, so the wanted values are numeric text such as "1" or "0".
const Field kViewport = [](const ExtractedPage& p) { return std::to_string(p.viewport); };
const Field kAuthor = [](const ExtractedPage& p) { return std::to_string(p.author); };
const Field kDated = [](const ExtractedPage& p) { return std::to_string(p.dated); };
// The three heading lists are joined by single spaces, e.g. "['One', ''] ['A b'] ['Q?']".
const Field kHeadings = [](const ExtractedPage& p) {
  return show(p.h1) + " " + show(p.h2) + " " + show(p.h3);
};
const Field kJsonLd = [](const ExtractedPage& p) { return show(p.json_ld); };
// Title and description separated by one space, each quoted or <absent>, e.g. "'T' 'D'".
const Field kOg = [](const ExtractedPage& p) { return show(p.og_title) + " " + show(p.og_description); };
// Total images, a slash, then those counted as missing alt; an empty or all-space alt counts as
// missing, so four images with one real alt give "4/3".
const Field kImages = [](const ExtractedPage& p) {
  return std::to_string(p.images) + "/" + std::to_string(p.images_missing_alt);
};
const Field kLinks = [](const ExtractedPage& p) {
  // Internal list first, external second, each in the URL form of show.
  return "in " + show(p.internal_links) + " out " + show(p.external_links);
};
const Field kLinkCounts = [](const ExtractedPage& p) {
  return "blank " + std::to_string(p.links_without_text) + " nofollow " +
         std::to_string(p.nofollow_links);
};
const Field kCounts = [](const ExtractedPage& p) {
  return "lists " + std::to_string(p.lists) + " tables " + std::to_string(p.tables) +
         " scripts " + std::to_string(p.scripts) + " citations " + std::to_string(p.citations);
};
const Field kAppMount = [](const ExtractedPage& p) { return std::to_string(p.app_mount); };
// Quoted so leading or doubled whitespace in the body text shows in the comparison.
const Field kBody = [](const ExtractedPage& p) { return "'" + p.body_text + "'"; };
const Field kNotes = [](const ExtractedPage& p) { return show(p.extraction_notes); };

TEST(ExtractDocument, SelectorSteps) {
  // Each row parses its own small document; the number comments group rows by the extractor's
  // step, and the reason strings state the exact rule each row pins down, including trimming, case
  // sensitivity and which element wins when several match.
  const Case cases[] = {
      // 1: lang
      {"lang is trimmed", "<html lang=' en-GB '>", kLang, "'en-GB'"},
      {"a blank lang is absent", "<html lang='   '>", kLang, "<absent>"},
      {"no lang attribute", "<html>", kLang, "<absent>"},
      // 2-3: charset
      {"meta charset as written", "<meta charset=' UTF-8 '>", kCharset, "' UTF-8 '"},
      {"meta charset wins over an earlier http-equiv",
       "<meta http-equiv=content-type content='text/html; charset=latin1'><meta charset=utf-8>",
       kCharset, "'utf-8'"},
      {"http-equiv Content-Type in any case, value trimmed",
       "<meta http-equiv='Content-Type' content='text/html; charset= iso-8859-1 '>", kCharset,
       "'iso-8859-1'"},
      {"http-equiv value up to the next charset=",
       "<meta http-equiv=content-type content='charset=a;charset=b'>", kCharset, "'a;'"},
      {"http-equiv charset= with nothing after it is present and empty",
       "<meta http-equiv=content-type content='text/html; charset='>", kCharset, "''"},
      {"Charset= in another case is not read",
       "<meta http-equiv=content-type content='text/html; Charset=utf-8'>", kCharset,
       "<absent>"},
      {"only the first http-equiv element is read",
       "<meta http-equiv=content-type content='text/html'>"
       "<meta http-equiv=content-type content='charset=utf-8'>",
       kCharset, "<absent>"},
      // 4: robots
      {"robots content as written", "<meta name=robots content=' noindex, follow'>", kRobots,
       "' noindex, follow'"},
      {"name=Robots does not match", "<meta name=Robots content=noindex>", kRobots, "<absent>"},
      {"the first robots element decides even without content",
       "<meta name=robots><meta name=robots content=noindex>", kRobots, "<absent>"},
      // 5: title
      {"title trimmed", "<title>  Hello  world </title>", kTitle, "'Hello  world'"},
      {"a title of spaces is present and empty", "<title>   </title>", kTitle, "''"},
      {"no title", "<p>x</p>", kTitle, "<absent>"},
      {"the first title only", "<title>One</title><title>Two</title>", kTitle, "'One'"},
      // 6-7: description, canonical
      {"description as written", "<meta name=description content=' About us '>", kDescription,
       "' About us '"},
      {"canonical href as written, not resolved",
       "<link rel=Canonical href='/a#b'><link rel=canonical href='/c'>", kCanonical, "'/a#b'"},
      // 8-9: viewport, author
      {"viewport with device width", "<meta name=viewport content='width=device-width, initial-scale=1'>",
       kViewport, "1"},
      {"viewport match is case-sensitive", "<meta name=viewport content='Width=Device-Width'>",
       kViewport, "0"},
      {"viewport without content", "<meta name=viewport>", kViewport, "0"},
      {"author present", "<meta name=author content='Ann'>", kAuthor, "1"},
      {"author blank", "<meta name=author content='  '>", kAuthor, "0"},
      // 10: dated
      {"time with datetime", "<time datetime='2024-01-01'>Jan</time>", kDated, "1"},
      {"time without datetime", "<time>Jan</time>", kDated, "0"},
      {"article modified time", "<meta property='article:modified_time' content=x>", kDated, "1"},
      // 11: headings
      {"headings trimmed, empty kept",
       "<h1> One </h1><h1></h1><h2>A <b>b</b></h2><h3>Q?</h3>", kHeadings,
       "['One', ''] ['A b'] ['Q?']"},
      {"heading text includes script text", "<h2>a<script>b</script></h2>", kHeadings,
       "[] ['ab'] []"},
      {"nested headings keep document order",
       "<h1>outer<div><h1>inner</h1></div></h1>", kHeadings, "['outerinner', 'inner'] [] []"},
      // 12: JSON-LD
      {"JSON-LD raw text, any type case, other scripts skipped",
       "<script type='application/ld+json'> {\"a\":1} </script>"
       "<script type='Application/LD+JSON'>[]</script><script>var x</script>",
       kJsonLd, "[' {\"a\":1} ', '[]']"},
      // 13-14: Open Graph
      {"og title and description", "<meta property='og:title' content=T><meta property='og:description' content=D>",
       kOg, "'T' 'D'"},
      // 15: images
      {"images and missing alt",
       "<img alt='a'><img><img alt=''><img alt='  '>", kImages, "4/3"},
      // 17-20: counts
      {"lists, tables, scripts, citations",
       "<ul></ul><ol></ol><table></table><script></script>"
       "<script type='application/ld+json'></script><cite></cite><blockquote></blockquote>",
       kCounts, "lists 2 tables 1 scripts 2 citations 2"},
      // 21: app mount
      {"app mount by id", "<div id=__next></div>", kAppMount, "1"},
      {"app mount by attribute", "<div data-react-root></div>", kAppMount, "1"},
      {"no app mount", "<div id=main></div>", kAppMount, "0"},
      // 22: body
      {"body text pieces joined by single spaces",
       "<body>\n<p>Hello <b>big</b>  world</p><script>s()</script></body>", kBody,
       "'\n Hello  big   world s()'"},
      {"template text is not body text", "<body><template>t</template>x</body>", kBody, "'x'"},
  };
  // EXPECT rather than ASSERT, so every failing row is reported in one run.
  for (const auto& c : cases) {
    EXPECT_EQ(c.field(extract(c.html)), c.want) << c.reason << "\n  html: " << c.html;
  }
}

TEST(ExtractDocument, Links) {
  const Case cases[] = {
      {"relative, same-site www-less, other site, fragment removed, query kept",
       "<a href='other?q=1#frag'>a</a><a href='https://example.com/x'>b</a>"
       "<a href='http://blog.example.com/'>c</a>",
       kLinks,
       "in [https://www.example.com/dir/other?q=1 https://example.com/x] "
       "out [http://blog.example.com/]"},
      {"a fragment link is the page itself and internal", "<a href='#top'>top</a>", kLinks,
       "in [https://www.example.com/dir/page?x=1] out []"},
      {"mail links are external", "<a href='mailto:a@b.c'>mail</a>", kLinks,
       "in [] out [mailto:a@b.c]"},
      {"an unresolvable href adds no link but is counted",
       "<a href='http://[::1'></a><a href='https://a b.com/' rel=nofollow>x</a>", kLinkCounts,
       "blank 1 nofollow 1"},
      {"duplicates are kept", "<a href='/a'>1</a><a href='/a'>2</a>", kLinks,
       "in [https://www.example.com/a https://www.example.com/a] out []"},
      {"a without href is no link", "<a name=x>x</a>", kLinks, "in [] out []"},
      {"text beats an empty aria-label", "<a href='/a' aria-label=''>Read</a>", kLinkCounts,
       "blank 0 nofollow 0"},
      {"an empty aria-label beats a title", "<a href='/a' aria-label='' title='Home'></a>",
       kLinkCounts, "blank 1 nofollow 0"},
      {"a title labels a link without text", "<a href='/a' title='Home'> </a>", kLinkCounts,
       "blank 0 nofollow 0"},
      {"text inside an image-only link is blank", "<a href='/a'><img alt=x></a>", kLinkCounts,
       "blank 1 nofollow 0"},
      {"rel tokens in any case", "<a href='/a' rel='external NoFollow'>x</a>", kLinkCounts,
       "blank 0 nofollow 1"},
      {"a token that only begins with nofollow", "<a href='/a' rel='nofollowx'>x</a>",
       kLinkCounts, "blank 0 nofollow 0"},
      {"text inside nested links counts for every open one",
       "<svg><a href='/1'><g><a href='/2'><text>x</text></a></g></a><a href='/3'> </a></svg>", kLinkCounts,
       "blank 1 nofollow 0"},
      {"a link that closes before the text stays blank", "<a href='/1'><a href='/2'>x</a>", kLinkCounts,
       "blank 1 nofollow 0"},
  };
  // Same reporting as the selector table: all rows run and each failure carries its reason and
  // html.
  for (const auto& c : cases) {
    EXPECT_EQ(c.field(extract(c.html)), c.want) << c.reason << "\n  html: " << c.html;
  }
}

// Fills the script with ASCII 'j', so its length in bytes equals its length in characters; only
// the text between the tags counts toward the bound.
std::string json_ld_script(std::size_t chars) {
  return "<script type='application/ld+json'>" + std::string(chars, 'j') + "</script>";
}

// The figures imply a total of 500,000 JSON-LD characters across blocks: 300,000 fit whole, the
// second block is cut to the remaining 200,000, and the third is dropped.
TEST(ExtractDocument, JsonLdBound) {
  // 300,000 + 300,000 + 10 characters: the second block is cut to 200,000 and one note.
  const auto page = extract(json_ld_script(300'000) + json_ld_script(300'000) + json_ld_script(10));
  // ASSERT stops the test before indexing the second block if it is missing.
  ASSERT_EQ(page.json_ld.size(), 2u);
  EXPECT_EQ(page.json_ld[0].size(), 300'000u);
  EXPECT_EQ(page.json_ld[1].size(), 200'000u);
  // Cutting one block and dropping another still yield a single note.
  EXPECT_EQ(show(page.extraction_notes), expected_notes({kJsonLdLimitNote}));

  // Exactly at the bound with nothing after it: no note.
  const auto exact = extract(json_ld_script(250'000) + json_ld_script(250'000));
  // 250,000 plus 250,000 reach the bound exactly; with no further block there is nothing to
  // report.
  EXPECT_EQ(exact.json_ld.size(), 2u);
  EXPECT_TRUE(exact.extraction_notes.empty());

  // At the bound with a further script: the note, and the script is not kept.
  const auto more = extract(json_ld_script(500'000) + json_ld_script(1));
  // The bound is already full when the one-character block arrives, so it is dropped and the note
  // is raised even though nothing was cut.
  EXPECT_EQ(more.json_ld.size(), 1u);
  EXPECT_EQ(show(more.extraction_notes), expected_notes({kJsonLdLimitNote}));
}

TEST(ExtractDocument, JsonLdBoundCountsCharactersNotBytes) {
  // 250,000 two-byte characters twice: 500,000 characters, 1,000,000 bytes, within bound.
  std::string two_byte;
  // Each appended pair of bytes is one UTF-8 character, so the string is 250,000 characters and
  // 500,000 bytes.
  for (int i = 0; i < 250'000; ++i) two_byte += "\xC3\xA9";
  const std::string script = "<script type='application/ld+json'>" + two_byte + "</script>";
  const auto page = extract(script + script);
  EXPECT_EQ(page.json_ld.size(), 2u);
  EXPECT_TRUE(page.extraction_notes.empty());
  // The two blocks fill the 500,000-character bound exactly, so the extra one-character block is
  // dropped and reported.
  const auto cut = extract(script + script + "<script type='application/ld+json'>x</script>");
  EXPECT_EQ(cut.json_ld.size(), 2u);
  EXPECT_EQ(show(cut.extraction_notes), expected_notes({kJsonLdLimitNote}));
}

TEST(ExtractDocument, LinkBound) {
  std::string html;
  // 6,000 anchors with no text and rel=nofollow, each to a distinct path /p0 to /p5999.
  for (int i = 0; i < 6'000; ++i) html += "<a href='/p" + std::to_string(i) + "' rel=nofollow></a>";
  const auto page = extract(html);
  // Only the first 5,000 links are kept, in document order, so the last kept one is /p4999.
  EXPECT_EQ(page.internal_links.size(), 5'000u);
  EXPECT_EQ(page.internal_links.back().href(), "https://www.example.com/p4999");
  // The blank and nofollow counters keep counting past the link bound and cover all 6,000 anchors.
  EXPECT_EQ(page.links_without_text, 6'000u);
  EXPECT_EQ(page.nofollow_links, 6'000u);
  EXPECT_EQ(show(page.extraction_notes), expected_notes({kLinkLimitNote}));
}

TEST(ExtractDocument, LinkUrlLengthBound) {
  // "https://www.example.com" is 23 bytes: paths of 2,025 bytes make targets of exactly
  // 2,048 bytes, one more byte is past the limit.
  const std::string at_limit = "/" + std::string(2'024, 'a');
  // 1 + 2,025 bytes of path give a 2,049-byte target, one past the limit.
  const std::string past_limit = "/" + std::string(2'025, 'b');
  const std::string external_past = "https://other.test/" + std::string(2'048 - 19 + 1, 'c');
  std::string html = "<a href='" + at_limit + "'>kept</a>";
  for (int i = 0; i < 3; ++i) html += "<a href='" + past_limit + "' rel=nofollow>long</a>";
  html += "<a href='" + external_past + "#frag'>long</a><a href='https://other.test/short'>short</a>";
  const auto page = extract(html);
  ASSERT_EQ(page.internal_links.size(), 1u);
  EXPECT_EQ(page.internal_links[0].href().size(), 2'048u);
  ASSERT_EQ(page.external_links.size(), 1u);
  EXPECT_EQ(page.external_links[0].href(), "https://other.test/short");
  // 3 skipped internal anchors plus the one external give the 4 in the note; only the internal
  // ones carry nofollow.
  EXPECT_EQ(page.nofollow_links, 3u);  // the anchors still count as links of the page
  EXPECT_EQ(show(page.extraction_notes),
            expected_notes({"Link extraction skipped 4 links longer than the 2,048-byte URL limit."}));

  // Dropped links do not use up places under the count bound.
  std::string many;
  // Ten overlong links come first, so if they took places only 4,990 of the valid links would fit.
  for (int i = 0; i < 10; ++i) many += "<a href='" + past_limit + "'>x</a>";
  for (int i = 0; i < 5'000; ++i) many += "<a href='/p" + std::to_string(i) + "'>x</a>";
  const auto full = extract(many);
  // Exactly 5,000 valid links with none after them, so no link-bound note appears beside the skip
  // note.
  EXPECT_EQ(full.internal_links.size(), 5'000u);
  EXPECT_EQ(show(full.extraction_notes),
            expected_notes({"Link extraction skipped 10 links longer than the 2,048-byte URL limit."}));
}

TEST(ExtractDocument, LongJsonLdAddressesAreSkipped) {
  const std::string long_url = "https://a.test/" + std::string(2'048 - 15 + 1, 'x');
  const std::string exact_url = "https://a.test/" + std::string(2'048 - 15, 'y');
  // The raw strings build one JSON object {"a":"<long>","b":"<exact>"}; the same 2,048-byte limit
  // applies to addresses found inside JSON-LD.
  const auto urls = collect_jsonld_urls({R"({"a":")" + long_url + R"(","b":")" + exact_url + R"("})"});
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].href(), exact_url);
}

// The figures imply a bound of 250,000 characters of body text.
TEST(ExtractDocument, BodyTextBound) {
  // One text node of exactly the bound: no note.
  const auto exact = extract("<body>" + std::string(250'000, 'x') + "</body>");
  EXPECT_EQ(exact.body_text.size(), 250'000u);
  EXPECT_TRUE(exact.extraction_notes.empty());

  // The joining space counts: 249,999 + space + "ab" stops after "a".
  const auto joined = extract("<body>" + std::string(249'998, 'x') + "<p>ab</p></body>");
  EXPECT_EQ(joined.body_text.size(), 250'000u);
  // The last three kept characters are the final x, the joining space and "a".
  EXPECT_EQ(joined.body_text.substr(249'997), "x a");
  EXPECT_EQ(show(joined.extraction_notes), expected_notes({kBodyTextLimitNote}));

  // Characters, not bytes: 250,001 three-byte characters keep 250,000 of them.
  std::string wide;
  // Each appended triple of bytes is one UTF-8 character, so the body holds 250,001 characters and
  // 750,003 bytes.
  for (int i = 0; i < 250'001; ++i) wide += "\xE2\x82\xAC";
  const auto euro = extract("<body>" + wide + "</body>");
  // 250,000 kept characters of three bytes each give 750,000 bytes, so the cut falls on a
  // character boundary.
  EXPECT_EQ(euro.body_text.size(), 750'000u);
  EXPECT_EQ(show(euro.extraction_notes), expected_notes({kBodyTextLimitNote}));
}

TEST(ExtractDocument, NotesFollowTheOrderOfTheSteps) {
  // The body text comes first in the document, then the links, then the JSON-LD block, the reverse
  // of the expected note order.
  std::string html = "<body>" + std::string(250'001, 'b');
  // 5,001 links pass the 5,000 bound by one.
  for (int i = 0; i < 5'001; ++i) html += "<a href='/x'>x</a>";
  // 500,001 characters pass the JSON-LD bound by one.
  html += json_ld_script(500'001);
  const auto page = extract(html);
  // Notes follow the order of the extraction steps, not where the overflowing content sits in the
  // document.
  EXPECT_EQ(show(page.extraction_notes),
            expected_notes({kJsonLdLimitNote, kLinkLimitNote, kBodyTextLimitNote}));
}

TEST(ExtractDocument, BrokenMarkupIsRepairedNotRefused) {
  // Nothing closes the title, so its raw text runs to the end of the input.
  const auto page = extract("<title>T<p><h1>A<h1>B</table></div><a href=/x>x");
  EXPECT_EQ(page.title, "T<p><h1>A<h1>B</table></div><a href=/x>x");  // title is raw text
  // A second h1 start closes the first, the stray </h2> adds nothing, and the unclosed anchor
  // still yields a link.
  const auto body = extract("<h1>A<h1>B</h2><a href=/x>x");
  EXPECT_EQ(show(body.h1), "['A', 'B']");
  EXPECT_EQ(body.internal_links.size(), 1u);
  // Empty input still gives a page: no title and an empty body text.
  const auto empty = extract("");
  EXPECT_EQ(empty.title, std::nullopt);
  EXPECT_EQ(empty.body_text, "");
}

// A page saved with a UTF-8 byte-order mark reads as the same page: not in quirks mode, its
// head's title, scripts and metadata in the head, the same words in the body. Only one mark
// is left out.
TEST(ExtractDocument, AByteOrderMarkChangesNothing) {
  const std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>A marked page</title>"
      "<meta name=\"description\" content=\"About it\"><script>var counted = 'not words';</script>"
      "<link rel=\"canonical\" href=\"/c\"></head><body><h1 id=\"Top\">One two</h1><p>three</p>"
      "<a href=\"/next\">next</a></body></html>";
  const std::string bom = "\xEF\xBB\xBF";
  // Fields compared between the marked and plain page; together they cover the head metadata, the
  // body and the notes.
  const std::vector<Field> fields = {kLang,    kCharset, kTitle, kDescription, kCanonical, kHeadings,
                                     kCounts, kLinks,   kBody,  kNotes};
  const ExtractedPage plain = extract(page);
  const ExtractedPage marked = extract(bom + page);
  // The head's script text is left out, and the body's text nodes are joined by single spaces.
  EXPECT_EQ(plain.body_text, "One two three next");
  for (const auto& field : fields) EXPECT_EQ(field(marked), field(plain));
  EXPECT_FALSE(Document::parse(page).quirks());
  EXPECT_FALSE(Document::parse(bom + page).quirks());
  // A selector on the id matches exactly, as outside quirks mode.
  const auto lower_id = Selector::parse("#top");
  ASSERT_TRUE(lower_id.has_value());
  EXPECT_FALSE(Document::parse(bom + page).first_match(*lower_id).has_value());
  // Only the first mark is removed; the second is read as text before the doctype, which under
  // HTML parsing puts the document in quirks mode.
  EXPECT_TRUE(Document::parse(bom + bom + page).quirks());
}

TEST(IsQuestionText, Table) {
  struct Row {
    const char* text;
    bool want;
  };
  // The rows imply: a leading question word counts case-insensitively after trimming, but only as
  // a whole word followed by more text, so "how" and "Island hopping" are false; a final "?"
  // counts even with spaces before or after it; empty text is false.
  const Row rows[] = {
      {"How to bake bread", true},   {"how", false},          {"How", false},
      {"  WHAT is this  ", true},    {"Is it safe", true},    {"Island hopping", false},
      {"Bread?", true},              {"Bread ?  ", true},     {"Bread", false},
      {"Should I", true},            {"Shoulder care", false}, {"ÉTÉ?", true},
      {"DOES IT WORK", true},        {"", false},             {"do not", true},
  };
  // The failing row's text is printed to identify it.
  for (const auto& r : rows) EXPECT_EQ(is_question_text(r.text), r.want) << r.text;
}

TEST(RelHasNofollow, Table) {
  EXPECT_FALSE(rel_has_nofollow(std::nullopt));
  EXPECT_FALSE(rel_has_nofollow(""));
  EXPECT_TRUE(rel_has_nofollow("nofollow"));
  EXPECT_TRUE(rel_has_nofollow("external NoFollow"));
  // Tab, newline and form feed all split tokens, and matching ignores ASCII case.
  EXPECT_TRUE(rel_has_nofollow("\tugc\nNOFOLLOW\f"));
  EXPECT_FALSE(rel_has_nofollow("nofollowed"));
  EXPECT_FALSE(rel_has_nofollow("no-follow"));
  EXPECT_FALSE(rel_has_nofollow("nofollow\xC2\xA0"));  // a non-ASCII space does not split
}

TEST(LinkLabel, AriaLabelThenTitle) {
  const Document doc = Document::parse("<a id=t title='T'></a><a id=n></a>");
  // Both selectors are fixed literals known to parse, so the results are dereferenced directly.
  const auto with_title = doc.first_match(*Selector::parse("#t"));
  const auto bare = doc.first_match(*Selector::parse("#n"));
  // A present aria-label wins even when empty, so the title "T" is not used.
  EXPECT_EQ(link_label(std::string_view(""), *with_title), "");
  EXPECT_EQ(link_label(std::nullopt, *with_title), "T");
  // With neither an aria-label nor a title the label is absent, not empty.
  EXPECT_EQ(link_label(std::nullopt, *bare), std::nullopt);
}

TEST(CollectJsonLdUrls, WalksValuesInNameOrder) {
  const std::vector<std::string> blocks = {
      R"({"z":"https://z.example/","a":["http://a.example/1",{"b":"https://b.example/"}],)"
      R"("ftp":"ftp://f.example/","rel":"/relative","n":1,"https://key.example/":true})",
      "{broken json",
      R"("https://top.example/#frag")",
  };
  // URLs are appended with a trailing space each, so the expected text ends in a space.
  std::string got;
  for (const auto& u : collect_jsonld_urls(blocks)) got += std::string(u.href()) + " ";
  // Blocks keep their order, the broken block contributes nothing without stopping the others, and
  // a top-level string keeps its fragment.
  EXPECT_EQ(got,
            "http://a.example/1 https://b.example/ https://z.example/ https://top.example/#frag ");
}

TEST(CollectJsonLdUrls, DeepNestingIsSafe) {
  // 100,000 nested arrays around one string; the walk still reaches the string at the bottom.
  const std::string deep = std::string(100'000, '[') + "\"https://deep.example/\"" +
                           std::string(100'000, ']');
  const auto urls = collect_jsonld_urls({deep});
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].href(), "https://deep.example/");
}

TEST(ExtractDocument, BrokenJsonLdIsKeptButYieldsNoUrls) {
  // The object is never closed, so the block is not valid JSON.
  const auto page = extract("<script type='application/ld+json'>{\"url\": \"https://x.example/\"</script>");
  ASSERT_EQ(page.json_ld.size(), 1u);
  // The raw text is kept in json_ld, but a block that does not parse yields no URLs.
  EXPECT_TRUE(collect_jsonld_urls(page.json_ld).empty());
}

}  // namespace
}  // namespace palvin::html
