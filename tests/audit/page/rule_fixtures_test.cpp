// Tiny HTML pages run through the extractor and the page rules, each with the exact list
// of codes it must produce.
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "audit/page/page_rules.hpp"
#include "html/extract.hpp"

using namespace palvin;
using namespace palvin::audit;

namespace {

// Parses a literal and unwraps the result directly. Every call site passes a well-formed URL.
url::Url U(const char* s) { return *url::parse(s); }

// Builds n words, each followed by one space.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word ";
  return s;
}

// A page that no rule objects to (with local rules off); each fixture changes one part.
struct Doc {
  std::string html_attrs = R"( lang="en")";
  std::string charset = R"(<meta charset="utf-8">)";
  std::string title = "<title>A clean fixture page</title>";
  // The default description is 80 characters, inside the 70 to 160 range that the length fixtures
  // probe.
  std::string description = R"(<meta name="description" content=")" + std::string(80, 'd') + R"(">)";
  std::string canonical = R"(<link rel="canonical" href="https://a.test/page">)";
  std::string viewport = R"(<meta name="viewport" content="width=device-width, initial-scale=1">)";
  std::string open_graph = R"(<meta property="og:title" content="t"><meta property="og:description" content="d">)";
  std::string author = R"(<meta name="author" content="A. Writer">)";
  // A block with an @id and the Organization type satisfies the structured data, schema id and
  // provenance rules together. The "no provenance" fixture has to change both this block and the
  // author meta.
  std::string json_ld = R"(<script type="application/ld+json">{"@id":"https://a.test/#org","@type":"Organization"}</script>)";
  std::string head_extra;
  std::string h1 = "<h1>Clean page</h1>";
  // A single question heading satisfies the answer-structure rule. It stays short of the two
  // question headings that raise FAQ_SCHEMA_OPPORTUNITY.
  std::string sections = "<h2>What is a clean page?</h2>";
  // With the 10 words in the h1, h2, list and links, the clean page has 310 words.
  std::string text = words(300);
  std::string lists = "<ul><li>item</li></ul>";
  // One internal and one external link satisfy both the internal-link rule and the
  // external-evidence rule.
  std::string links = R"(<a href="/other">Other</a> <a href="https://elsewhere.test/">Source</a>)";
  std::string body_extra;

  // The parts are joined in a fixed order. A field set to an empty string disappears entirely, so
  // clearing one field removes exactly that tag.
  std::string render() const {
    return "<!doctype html><html" + html_attrs + "><head>" + charset + title + description +
           canonical + viewport + open_graph + author + json_ld + head_extra + "</head><body>" + h1 +
           sections + "<p>" + text + "</p>" + lists + links + body_extra + "</body></html>";
  }
};

// The Content-Type charset matches the page's meta charset apart from letter case. The URLs are
// kept as strings and parsed in codes_for.
struct Fetch {
  std::uint16_t status = 200;
  std::string requested = "https://a.test/page";
  std::string final_url = "https://a.test/page";
  std::uint64_t html_bytes = 4000;
  std::uint64_t response_ms = 150;
  std::optional<std::string> content_type = "text/html; charset=UTF-8";
  std::optional<std::string> link;
  std::optional<std::string> x_robots_tag;
  bool local_rules = false;
};

// Codes come back in the order the rules produced them. The expected lists must therefore follow
// catalogue order as well as match the set.
std::vector<std::string> codes_for(const Doc& d, const Fetch& f) {
  url::Url final_url = U(f.final_url.c_str());
  // The final URL serves both as the base for extraction and as the final URL passed to the rules.
  html::ExtractedPage page = html::extract_document(d.render(), final_url);
  auto findings = analyze_page(page, f.status, final_url, U(f.requested.c_str()), f.html_bytes,
                               f.response_ms, f.content_type, f.link, f.x_robots_tag, f.local_rules);
  std::vector<std::string> codes;
  for (const auto& x : findings) codes.push_back(x.code);
  return codes;
}

// Each fixture is a name, a change applied to fresh default Doc and Fetch values, and the exact
// list of codes it must yield.
struct Fixture {
  const char* name;
  std::function<void(Doc&, Fetch&)> change;
  std::vector<std::string> want;
};

using V = std::vector<std::string>;

// This block carries every key that the local rules look for. With local rules on, it produces no
// local finding.
const std::string kLocalBusiness =
    R"(<script type="application/ld+json">{"@type":"LocalBusiness","address":{},"telephone":"1",)"
    R"("areaServed":"X","sameAs":[],"geo":{}}</script>)";

// The list is rebuilt on each call, and every test applies a fixture's change to new defaults.
std::vector<Fixture> fixtures() {
  return {
      {"clean page", [](Doc&, Fetch&) {}, {}},
      {"empty document",
       [](Doc& d, Fetch& f) {
         // Aggregate initialisation follows member order. The sixteen empty strings clear every
         // Doc field, including the lang attribute and the body text.
         d = Doc{"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
         // With no Content-Type and no meta charset, neither charset rule has anything to compare,
         // so CHARSET_CONFLICT does not appear.
         f.content_type.reset();
       },
       V{"CONTENT_TYPE_MISSING", "HTML_LANG_MISSING", "CHARSET_MISSING", "TITLE_MISSING",
         "META_DESCRIPTION_MISSING", "CANONICAL_MISSING", "H1_MISSING", "VIEWPORT_MISSING",
         "INTERNAL_LINKS_MISSING", "CONTENT_THIN", "OPEN_GRAPH_INCOMPLETE", "STRUCTURED_DATA_MISSING",
         "ANSWER_STRUCTURE_MISSING", "ENTITY_CONTEXT_LIMITED", "EXTERNAL_EVIDENCE_MISSING",
         "SOURCE_PROVENANCE_MISSING"}},
      {"title of 9 characters", [](Doc& d, Fetch&) { d.title = "<title>123456789</title>"; }, V{"TITLE_LENGTH"}},
      {"title of 10 characters", [](Doc& d, Fetch&) { d.title = "<title>1234567890</title>"; }, {}},
      {"title of 70 characters",
       [](Doc& d, Fetch&) { d.title = "<title>" + std::string(70, 't') + "</title>"; }, {}},
      {"title of 71 characters",
       [](Doc& d, Fetch&) { d.title = "<title>" + std::string(71, 't') + "</title>"; }, V{"TITLE_LENGTH"}},
      {"title of spaces is missing, not short",
       [](Doc& d, Fetch&) { d.title = "<title>   </title>"; }, V{"TITLE_MISSING"}},
      {"description of spaces",
       [](Doc& d, Fetch&) { d.description = R"(<meta name="description" content="     ">)"; },
       V{"META_DESCRIPTION_MISSING"}},
      {"description of 70 characters after trimming",
       [](Doc& d, Fetch&) {
         // The spaces around the 70 characters are trimmed before measuring, so the length stays
         // at the lower bound and no finding appears.
         d.description = R"(<meta name="description" content="  )" + std::string(70, 'd') + R"(  ">)";
       },
       {}},
      {"description of 160 characters",
       [](Doc& d, Fetch&) {
         d.description = R"(<meta name="description" content=")" + std::string(160, 'd') + R"(">)";
       },
       {}},
      {"description of 69 characters",
       [](Doc& d, Fetch&) {
         d.description = R"(<meta name="description" content=")" + std::string(69, 'd') + R"(">)";
       },
       V{"META_DESCRIPTION_LENGTH"}},
      {"description of 161 characters",
       [](Doc& d, Fetch&) {
         d.description = R"(<meta name="description" content=")" + std::string(161, 'd') + R"(">)";
       },
       V{"META_DESCRIPTION_LENGTH"}},
      {"relative canonical",
       [](Doc& d, Fetch&) { d.canonical = R"(<link rel="canonical" href="/page">)"; }, V{"CANONICAL_INVALID"}},
      {"canonical only in the Link header",
       [](Doc& d, Fetch& f) {
         // A canonical given only in the Link header is enough.
         d.canonical = "";
         f.link = R"(<https://a.test/page>; rel="canonical")";
       },
       {}},
      {"relative canonical in the Link header",
       [](Doc& d, Fetch& f) {
         d.canonical = "";
         // A relative target in the header is reported as invalid, just like a relative href in
         // the element.
         f.link = "</page>; rel=canonical";
       },
       V{"CANONICAL_INVALID"}},
      {"Link header without a canonical",
       [](Doc& d, Fetch& f) {
         d.canonical = "";
         // A Link header whose only relation is "next" counts as having no canonical.
         f.link = R"(<https://a.test/next>; rel="next")";
       },
       V{"CANONICAL_MISSING"}},
      {"299 words",
       // The h1, h2, list and links hold 10 words besides the paragraph.
       [](Doc& d, Fetch&) { d.text = words(289); },
       V{"CONTENT_THIN", "ENTITY_CONTEXT_LIMITED"}},
      {"300 words without lists or tables",
       [](Doc& d, Fetch&) {
         // Dropping the one-word list leaves 291 + 9 = 300 words. The answer-format rule then
         // fires because there is no list or table.
         d.text = words(291);
         d.lists = "";
       },
       V{"ANSWER_FORMAT_LIMITED"}},
      {"300 words with a table",
       [](Doc& d, Fetch&) {
         // 290 words, the 9 fixed words and "cell" make 300. The table satisfies the answer-format
         // rule.
         d.text = words(290);
         d.lists = "<table><tr><td>cell</td></tr></table>";
       },
       {}},
      {"charset agrees ignoring case",
       [](Doc& d, Fetch& f) {
         // The charset names are compared ignoring letter case.
         d.charset = R"(<meta charset="UTF-8">)";
         f.content_type = "text/html; charset=utf-8";
       },
       {}},
      {"charset conflicts with a quoted HTTP charset",
       [](Doc& d, Fetch& f) {
         d.charset = R"(<meta charset="UTF-8">)";
         f.content_type = "text/html; charset=\"iso-8859-1\"";
       },
       V{"CHARSET_CONFLICT"}},
      {"charset from http-equiv conflicts",
       [](Doc& d, Fetch&) {
         // The charset can come from an http-equiv Content-Type meta. windows-1252 then conflicts
         // with the default header's UTF-8.
         d.charset = R"(<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">)";
       },
       V{"CHARSET_CONFLICT"}},
      {"Content-Type without charset",
       [](Doc&, Fetch& f) { f.content_type = "text/html"; }, {}},
      {"no charset declared in the page",
       [](Doc& d, Fetch& f) {
         // With no charset in the page, CHARSET_MISSING is reported, and the header's charset does
         // not also raise a conflict.
         d.charset = "";
         f.content_type = "text/html; charset=iso-8859-1";
       },
       V{"CHARSET_MISSING"}},
      {"error status over plain http, redirected, slow and large",
       [](Doc&, Fetch& f) {
         // Every fetch-level limit is crossed at once, each by one unit where a limit applies.
         // Plain http and the redirect add their own findings, for five in all.
         f.status = 404;
         f.requested = "http://a.test/old";
         f.final_url = "http://a.test/page";
         f.response_ms = 3001;
         f.html_bytes = 1500001;
       },
       V{"HTTP_STATUS", "URL_REDIRECTED", "RESPONSE_SLOW", "HTML_OVERSIZED", "HTTPS_MISSING"}},
      {"limits exactly reached",
       [](Doc&, Fetch& f) {
         // The status, time and size limits are inclusive: 399, 3000 ms and 1500000 bytes raise
         // nothing.
         f.status = 399;
         f.response_ms = 3000;
         f.html_bytes = 1500000;
       },
       {}},
      {"noindex only in the header",
       [](Doc&, Fetch& f) { f.x_robots_tag = "noindex"; }, V{"INDEXING_BLOCKED"}},
      {"NOINDEX in the robots meta",
       [](Doc& d, Fetch&) { d.head_extra = R"(<meta name="robots" content="NOINDEX, follow">)"; },
       V{"INDEXING_BLOCKED"}},
      {"two h1 elements",
       [](Doc& d, Fetch&) { d.h1 = "<h1>One</h1><h1></h1>"; }, V{"H1_MULTIPLE"}},
      {"h3 without h2",
       [](Doc& d, Fetch&) { d.sections = "<h3>Why a sub-section?</h3>"; }, V{"HEADING_HIERARCHY"}},
      {"image without alt and an empty link",
       [](Doc& d, Fetch&) { d.body_extra = R"(<img src="a.png" alt=""><a href="/x"></a>)"; },
       V{"IMAGE_ALT_MISSING", "LINK_TEXT_MISSING"}},
      {"client-rendered shell",
       [](Doc& d, Fetch&) {
         // 40 words plus the 10 fixed words make 50. The root div serves as the mount marker and
         // there are three scripts, so the page is suspected of client rendering and is also thin.
         d.text = words(40);
         d.body_extra = R"(<div id="root"></div><script></script><script></script><script></script>)";
       },
       V{"CLIENT_RENDERED_SUSPECTED", "CONTENT_THIN", "ENTITY_CONTEXT_LIMITED"}},
      {"JSON-LD broken and without @id",
       [](Doc& d, Fetch&) {
         // The first block is valid but has no @id. The second block is cut off and fails to
         // parse.
         d.json_ld = R"(<script type="application/ld+json">{"@type":"Organization"}</script>)"
                     R"(<script type="application/ld+json">{"@type": </script>)";
       },
       V{"STRUCTURED_DATA_INVALID", "SCHEMA_ID_MISSING"}},
      {"no JSON-LD",
       [](Doc& d, Fetch&) { d.json_ld = ""; }, V{"STRUCTURED_DATA_MISSING"}},
      {"two question headings",
       [](Doc& d, Fetch&) { d.sections = "<h2>Why?</h2><h3>How does it work</h3>"; },
       V{"FAQ_SCHEMA_OPPORTUNITY"}},
      {"two question headings with FAQPage",
       [](Doc& d, Fetch&) {
         // A FAQPage block removes the FAQ opportunity. The second heading counts as a question
         // even though it has no question mark.
         d.sections = "<h2>Why?</h2><h3>How does it work</h3>";
         d.json_ld = R"(<script type="application/ld+json">{"@id":"x","@type":"FAQPage"}</script>)";
       },
       {}},
      {"no question headings",
       [](Doc& d, Fetch&) { d.sections = "<h2>Overview</h2>"; }, V{"ANSWER_STRUCTURE_MISSING"}},
      {"no provenance",
       [](Doc& d, Fetch&) {
         // With no author meta and a Thing type instead of Organization, nothing supplies
         // provenance.
         d.author = "";
         d.json_ld = R"(<script type="application/ld+json">{"@id":"x","@type":"Thing"}</script>)";
       },
       V{"SOURCE_PROVENANCE_MISSING"}},
      {"only internal links",
       [](Doc& d, Fetch&) { d.links = R"(<a href="/other">Other</a> <a href="/x">Source</a>)"; },
       V{"EXTERNAL_EVIDENCE_MISSING"}},
      {"open graph title only",
       [](Doc& d, Fetch&) { d.open_graph = R"(<meta property="og:title" content="t">)"; },
       V{"OPEN_GRAPH_INCOMPLETE"}},
      {"local rules on, no LocalBusiness",
       [](Doc&, Fetch& f) { f.local_rules = true; }, V{"LOCAL_ENTITY_NOT_DECLARED"}},
      {"local rules on, complete LocalBusiness",
       [](Doc& d, Fetch& f) {
         // Local rules are on and the complete LocalBusiness block is present, so no local finding
         // appears.
         f.local_rules = true;
         d.head_extra = kLocalBusiness;
       },
       {}},
      {"local rules on, bare LocalBusiness",
       [](Doc& d, Fetch& f) {
         // A bare LocalBusiness is a declared entity. It raises the four detail findings, but not
         // LOCAL_ENTITY_NOT_DECLARED.
         f.local_rules = true;
         d.head_extra = R"(<script type="application/ld+json">{"@type":"LocalBusiness"}</script>)";
       },
       V{"NAP_SCHEMA_INCOMPLETE", "SERVICE_AREA_MISSING", "LOCAL_PROFILES_MISSING",
         "GEO_COORDINATES_MISSING"}},
      {"local rules off, bare LocalBusiness",
       [](Doc& d, Fetch&) {
         // With local rules off, the same bare block raises nothing.
         d.head_extra = R"(<script type="application/ld+json">{"@type":"LocalBusiness"}</script>)";
       },
       {}},
      {"LocalBusiness counts as provenance",
       [](Doc& d, Fetch&) {
         d.author = "";
         // A LocalBusiness type supplies provenance in place of Organization, even without an
         // author meta.
         d.json_ld = R"(<script type="application/ld+json">{"@id":"x","@type":"LocalBusiness"}</script>)";
       },
       {}},
      {"more links than the extractor keeps",
       [](Doc& d, Fetch&) {
         // 5001 extra anchors on top of the two default links exceed what the extractor keeps. The
         // only finding is SOURCE_EXTRACTION_LIMIT.
         for (int i = 0; i < 5001; ++i) d.body_extra += "<a href=\"/l\">l</a>";
       },
       V{"SOURCE_EXTRACTION_LIMIT"}},
  };
}

}  // namespace

// Each fixture must yield exactly its listed codes, in order, from fresh defaults.
TEST(RuleFixtures, EachPageProducesExactlyItsCodes) {
  for (const auto& fx : fixtures()) {
    Doc d;
    Fetch f;
    fx.change(d, f);
    EXPECT_EQ(codes_for(d, f), fx.want) << fx.name;
  }
}

// This test runs across all fixtures rather than single cases. It checks that no page ever carries
// codes from both sides of a pair.
TEST(RuleFixtures, ExclusivePairsNeverFireTogether) {
  // Each pair: a set of codes on one side, a set on the other; never both on one page.
  const std::pair<V, V> exclusive[] = {
      {{"CHARSET_MISSING"}, {"CHARSET_CONFLICT"}},
      {{"TITLE_MISSING"}, {"TITLE_LENGTH"}},
      {{"META_DESCRIPTION_MISSING"}, {"META_DESCRIPTION_LENGTH"}},
      {{"CANONICAL_MISSING"}, {"CANONICAL_INVALID"}},
      {{"H1_MISSING"}, {"H1_MULTIPLE"}},
      {{"STRUCTURED_DATA_INVALID", "SCHEMA_ID_MISSING"}, {"STRUCTURED_DATA_MISSING"}},
      {{"FAQ_SCHEMA_OPPORTUNITY"}, {"ANSWER_STRUCTURE_MISSING"}},
      {{"NAP_SCHEMA_INCOMPLETE", "SERVICE_AREA_MISSING", "LOCAL_PROFILES_MISSING", "GEO_COORDINATES_MISSING"},
       {"LOCAL_ENTITY_NOT_DECLARED"}},
  };
  const std::set<std::string> local_codes = {"NAP_SCHEMA_INCOMPLETE", "SERVICE_AREA_MISSING",
                                             "LOCAL_PROFILES_MISSING", "GEO_COORDINATES_MISSING",
                                             "LOCAL_ENTITY_NOT_DECLARED"};
  for (const auto& fx : fixtures()) {
    // Every fixture is checked with local rules both on and off.
    for (bool local : {false, true}) {
      Doc d;
      Fetch f;
      fx.change(d, f);
      f.local_rules = local;
      auto got = codes_for(d, f);
      std::set<std::string> codes(got.begin(), got.end());
      for (const auto& [a, b] : exclusive) {
        bool any_a = false, any_b = false;
        for (const auto& c : a) any_a |= codes.count(c) > 0;
        for (const auto& c : b) any_b |= codes.count(c) > 0;
        EXPECT_FALSE(any_a && any_b) << fx.name << " local=" << local << ": " << a[0] << " with " << b[0];
      }
      // With local rules off, none of the five local codes may appear.
      if (!local) {
        for (const auto& c : local_codes) EXPECT_EQ(codes.count(c), 0u) << fx.name << ": " << c;
      } else {
        // With local rules on, a page either declares a local entity or is told to.
        bool declared = codes.count("LOCAL_ENTITY_NOT_DECLARED") > 0;
        bool any_detail = false;
        // any_detail is true when any local code other than LOCAL_ENTITY_NOT_DECLARED is present.
        // That code must not appear together with any of the other four.
        for (const auto& c : local_codes) any_detail |= c != "LOCAL_ENTITY_NOT_DECLARED" && codes.count(c);
        EXPECT_FALSE(declared && any_detail) << fx.name;
      }
    }
  }
}
