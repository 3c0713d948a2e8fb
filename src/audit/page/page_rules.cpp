// The page rule catalogue and the pass that applies it to one page.
#include "audit/page/page_rules.hpp"

#include <fmt/format.h>

#include "audit/page/finding_text.hpp"
#include "audit/page/page_checks.hpp"
#include "core/text.hpp"

namespace palvin::audit {
namespace {

using In = const RuleInput&;

// Decimal text for counts and sizes; the rules pass these strings as the values that replace "{}"
// in a rule's detail or recommendation.
std::string num(std::uint64_t v) { return std::to_string(v); }
// Turns the presence of an optional field into the word shown in evidence lines, such as
// "og:title: missing".
std::string present(bool p) { return p ? "present" : "missing"; }
// Returns a view into the Url, so callers that keep the text beyond the Url's lifetime copy it
// into a std::string first, as fill_http_status and fill_final_url do.
std::string_view href(const url::Url& u) { return u.href(); }

// Puts the separator only between items, so an empty vector gives an empty string and a single
// item comes back unchanged; for example {"A","B"} with " | " gives "A | B".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Treats a description made only of Unicode whitespace the same as an absent one. Because of this,
// META_DESCRIPTION_MISSING and META_DESCRIPTION_LENGTH never fire together. The view points into
// page.description and is valid only while the page lives.
std::optional<std::string_view> trimmed_description(const html::ExtractedPage& page) {
  if (!page.description) return std::nullopt;
  std::string_view t = trim_unicode_space(*page.description);
  if (t.empty()) return std::nullopt;
  return t;
}

// The canonical declared in the HTML wins. The one scanned from the Link header is used only when
// the HTML has none. The result is a reference to one of the two optionals in RuleInput, not a
// copy.
const std::optional<std::string>& canonical_text(In in) {
  return in.page.canonical ? in.page.canonical : in.link_canonical;
}

// For rules whose detail and recommendation contain no "{}": both value lists stay empty and only
// the evidence line is set.
RuleFill evidence_only(std::string evidence) { return RuleFill{{}, {}, std::move(evidence)}; }

// --- Technical ---------------------------------------------------------------------------
bool extraction_capped(In in) { return !in.page.extraction_notes.empty(); }
// Each extraction note goes on its own line of the evidence. The predicate above fires on any note
// at all, so there is always at least one line.
RuleFill fill_extraction_notes(In in) { return evidence_only(join(in.page.extraction_notes, "\n")); }

// Fires for every status from 400 upward, e.g. 404 or 503, and not for 399 or below. The fill puts
// the status into the detail's "HTTP {}" and the final URL into the evidence.
bool error_status(In in) { return in.status > 399; }
RuleFill fill_http_status(In in) { return {{num(in.status)}, {}, std::string(href(in.final_url))}; }

// Compares the serialized URLs as strings, so any textual difference between the requested and
// final URL counts as a redirect.
bool redirected(In in) { return in.requested_url.href() != in.final_url.href(); }
RuleFill fill_redirect(In in) {
  return evidence_only(fmt::format("{} \u2192 {}", href(in.requested_url), href(in.final_url)));
}

// The limit is strict: 3000 ms does not fire and 3001 ms does.
bool slow_response(In in) { return in.response_ms > 3000; }
// Converts milliseconds to seconds with one decimal place for the detail's "{}" (4500 ms gives
// "4.5"). The evidence keeps the exact millisecond count.
RuleFill fill_response_time(In in) {
  return {{format_fixed(static_cast<double>(in.response_ms) / 1000.0, 1)},
          {},
          fmt::format("Observed fetch duration: {} ms", in.response_ms)};
}

// The limit counts bytes in decimal (1,500,000). The fill divides by 1,048,576, so a
// 2,097,152-byte page is reported as "2.00 MB".
bool oversized_html(In in) { return in.html_bytes > 1500000; }
RuleFill fill_html_size(In in) {
  return evidence_only(
      fmt::format("HTML size: {} MB", format_fixed(static_cast<double>(in.html_bytes) / 1048576.0, 2)));
}

// Only the absence of the header fires this. A header that is present but has an odd value does
// not.
bool no_content_type(In in) { return !in.content_type; }

// A noindex in either the HTML robots meta or the X-Robots-Tag header is enough to fire.
bool noindex(In in) { return says_noindex(in.page.robots) || says_noindex(in.x_robots_tag); }
// Shows both sources side by side. An absent source prints "not present", so the evidence shows
// which one blocked indexing.
RuleFill fill_robots(In in) {
  return evidence_only(fmt::format("HTML robots: {}; X-Robots-Tag: {}",
                                   in.page.robots.value_or("not present"),
                                   in.x_robots_tag.value_or("not present")));
}

// Only the absence of a lang value is checked, not whether the code is valid.
bool no_lang(In in) { return !in.page.lang; }
bool no_charset(In in) { return !in.page.charset; }

// The conflict is computed once in analyze_page from the HTML charset and the Content-Type, and
// only looked up here.
bool charset_conflict(In in) { return in.http_charset_conflict.has_value(); }
// Dereferences both the HTML charset and the conflict value. It runs only after charset_conflict
// fired, and relies on a reported conflict coming with a declared HTML charset.
RuleFill fill_charsets(In in) {
  return evidence_only(
      fmt::format("HTML charset: {}; HTTP charset: {}", *in.page.charset, *in.http_charset_conflict));
}

// An exact comparison against "https", so every other scheme fires, including plain "http".
bool not_https(In in) { return in.final_url.scheme() != "https"; }
RuleFill fill_final_url(In in) { return evidence_only(std::string(href(in.final_url))); }

// --- Title, description, canonical -------------------------------------------------------
bool title_missing(In in) { return !in.page.title || in.page.title->empty(); }

// Returns false when the title is missing, so TITLE_MISSING and TITLE_LENGTH never fire together.
// Lengths 10 through 70 pass. A 9-character or a 71-character title fires.
bool title_length_off(In in) {
  if (title_missing(in)) return false;
  std::size_t len = char_count(*in.page.title);
  return len < 10 || len > 70;
}
// Dereferences the title without a check. This is valid only because the pass calls a fill after
// its predicate fired, and title_length_off fires only when a title is present. The length string
// is both the detail value and the start of the evidence.
RuleFill fill_title_length(In in) {
  std::string len = num(char_count(*in.page.title));
  return {{len}, {}, fmt::format("{} characters: {}", len, *in.page.title)};
}

// A whitespace-only description counts as missing, through trimmed_description.
bool description_missing(In in) { return !trimmed_description(in.page); }

// Measures the trimmed text, so surrounding spaces never push a description out of range. Lengths
// 70 through 160 pass. 69 or 161 fires.
bool description_length_off(In in) {
  auto d = trimmed_description(in.page);
  if (!d) return false;
  std::size_t len = char_count(*d);
  return len < 70 || len > 160;
}
// The unchecked dereference relies on description_length_off having fired, which requires a
// non-empty trimmed description.
RuleFill fill_description_length(In in) {
  std::string_view d = *trimmed_description(in.page);
  std::string len = num(char_count(d));
  return {{len}, {}, fmt::format("{} characters: {}", len, d)};
}

// A canonical from either the HTML or the Link header counts as declared.
bool canonical_missing(In in) { return !canonical_text(in); }
// The only value goes to the recommendation's "{}", suggesting the final URL as the canonical
// href. There is no detail value and no evidence.
RuleFill fill_canonical_suggestion(In in) { return {{}, {std::string(href(in.final_url))}, std::nullopt}; }

// Fires only when some canonical text exists and url::parse rejects it. A missing canonical is
// left to CANONICAL_MISSING.
bool canonical_not_absolute(In in) {
  const auto& text = canonical_text(in);
  return text && !url::parse(*text);
}
// The evidence is the raw canonical text, taken from the same source that canonical_text picked
// for the predicate.
RuleFill fill_canonical_text(In in) { return evidence_only(*canonical_text(in)); }

// --- Headings, layout, links -------------------------------------------------------------
bool h1_missing(In in) { return in.page.h1.empty(); }

// Fires from two H1 elements upward.
bool h1_multiple(In in) { return in.page.h1.size() >= 2; }
// The count fills "The page contains {} H1 elements". The evidence lists every H1 text, separated
// by " | ".
RuleFill fill_h1_list(In in) { return {{num(in.page.h1.size())}, {}, join(in.page.h1, " | ")}; }

// Fires only when there are H3 headings and no H2 at all. An H3 that merely follows an H1 while an
// H2 exists elsewhere does not fire.
bool h3_without_h2(In in) { return in.page.h2.empty() && !in.page.h3.empty(); }
// "H2: 0" is written as fixed text because the predicate fires only when the H2 list is empty.
RuleFill fill_heading_counts(In in) { return evidence_only(fmt::format("H2: 0; H3: {}", in.page.h3.size())); }

// Only the absence of a viewport value is checked, not its content.
bool no_viewport(In in) { return !in.page.viewport; }

// Fires on any image without alt text, even one.
bool images_lack_alt(In in) { return in.page.images_missing_alt > 0; }
// Two detail values in the order of "{} of {} images": first the count missing alt, then the
// total. For example 3 and 12 give "3 of 12 images".
RuleFill fill_alt_counts(In in) {
  return {{num(in.page.images_missing_alt), num(in.page.images)}, {}, std::nullopt};
}

// Fires only when the internal link list is empty.
bool no_internal_links(In in) { return in.page.internal_links.empty(); }

// Fires from one link without text upward.
bool links_lack_text(In in) { return in.page.links_without_text > 0; }
// The same count serves as the detail value and in the evidence line.
RuleFill fill_links_without_text(In in) {
  return {{num(in.page.links_without_text)},
          {},
          fmt::format("Links without text or labels: {}", in.page.links_without_text)};
}

// The decision is made by client_render_suspected, which is given the derived word count next to
// the page.
bool client_rendered(In in) { return client_render_suspected(in.page, in.facts.words); }
// Reports the three signals from the rule's text: word count, script count, and whether a mount
// marker was found.
RuleFill fill_client_render(In in) {
  return evidence_only(fmt::format("Source words: {}; scripts: {}; application mount marker: {}",
                                   in.facts.words, in.page.scripts,
                                   in.page.app_mount ? "present" : "not detected"));
}

// --- Content and structured data ---------------------------------------------------------
bool thin_content(In in) { return in.facts.words < 300; }
// Shared by CONTENT_THIN and ENTITY_CONTEXT_LIMITED, so both show the same evidence line.
std::string word_count_evidence(In in) {
  return fmt::format("Approximate body word count: {}", in.facts.words);
}
// The word count fills "Approximately {} words" and the evidence repeats it.
RuleFill fill_thin_content(In in) { return {{num(in.facts.words)}, {}, word_count_evidence(in)}; }
// ENTITY_CONTEXT_LIMITED reuses the thin_content predicate but has no placeholder in its texts, so
// only the evidence is set.
RuleFill fill_word_count(In in) { return evidence_only(word_count_evidence(in)); }

// Missing either og:title or og:description is enough to fire.
bool open_graph_incomplete(In in) { return !in.page.og_title || !in.page.og_description; }
RuleFill fill_open_graph(In in) {
  return evidence_only(fmt::format("og:title: {}; og:description: {}",
                                   present(in.page.og_title.has_value()),
                                   present(in.page.og_description.has_value())));
}

// The blocks > 0 guard leaves pages without any JSON-LD to STRUCTURED_DATA_MISSING. With 3 blocks
// of which 2 parse, it fires and reports "2 of 3".
bool invalid_json_ld(In in) { return in.facts.blocks > 0 && in.facts.valid_blocks < in.facts.blocks; }
// The values come straight from the facts: parsed blocks first, then all blocks.
RuleFill fill_json_ld_validity(In in) {
  return evidence_only(fmt::format("{} of {} JSON-LD blocks parsed successfully.",
                                   in.facts.valid_blocks, in.facts.blocks));
}

// Also guarded by blocks > 0, so this and no_json_ld never fire on the same page.
bool json_ld_without_id(In in) { return in.facts.blocks > 0 && !in.facts.has_key("@id"); }
// Fires only when no JSON-LD block was found at all, whether or not it would parse.
bool no_json_ld(In in) { return in.facts.blocks == 0; }

// Needs at least two question-form headings, and fires only when the facts do not contain
// "faqpage". One question, or a page that already has FAQPage, does not fire.
bool faq_schema_opportunity(In in) {
  return in.facts.questions >= 2 && !in.facts.contains("faqpage");
}
// The question count fills "{} question-form headings" and appears again in the evidence.
RuleFill fill_faq_questions(In in) {
  return {{num(in.facts.questions)},
          {},
          fmt::format("Question-form headings found: {}", in.facts.questions)};
}

// This is the complement of any question heading, so it cannot fire together with
// FAQ_SCHEMA_OPPORTUNITY.
bool no_question_headings(In in) { return in.facts.questions == 0; }
// The input is unnamed because the evidence is fixed: the rule fires only when the count is zero.
RuleFill fill_no_questions(In) { return evidence_only("Question-form H2/H3 headings found: 0"); }

// The 300-word floor is the exact complement of thin_content's "< 300". A thin page gets
// CONTENT_THIN instead, never both. A page of 300 or more words without any list or table fires.
bool no_answer_formats(In in) {
  return in.facts.words >= 300 && in.page.lists == 0 && in.page.tables == 0;
}
// The zeros are fixed text because the predicate fires only when both counts are zero.
RuleFill fill_no_formats(In) { return evidence_only("Lists: 0; tables: 0"); }

// Fires only when the page has no external links at all.
bool no_external_links(In in) { return in.page.external_links.empty(); }

// Any one of these signals is enough to suppress the rule: an author in the page, one of the
// author, publisher or organization keys in the facts, or a local business entity.
bool no_provenance(In in) {
  const auto& f = in.facts;
  return !in.page.author && !f.has_key("author") && !f.has_key("publisher") &&
         !f.has_key("organization") && !f.local_business;
}

// --- Local (only when the page's local rules apply) --------------------------------------
bool nap_incomplete(In in) {
  // Requires a local business entity. A page without one is covered by LOCAL_ENTITY_NOT_DECLARED
  // instead. A missing address or a missing telephone alone is enough to fire.
  const auto& f = in.facts;
  return f.local_business && (!f.has_key("address") || !f.has_key("telephone"));
}
// Reports both fields, so the evidence shows which part of the contact data is absent.
RuleFill fill_nap(In in) {
  return evidence_only(fmt::format("address: {}; telephone: {}", present(in.facts.has_key("address")),
                                   present(in.facts.has_key("telephone"))));
}

// Either key counts as a declared service area.
bool no_service_area(In in) {
  const auto& f = in.facts;
  return f.local_business && !f.has_key("areaserved") && !f.has_key("servicearea");
}
// Like the two rules that follow, it fires only for a local business entity that lacks the named
// key.
bool no_local_profiles(In in) { return in.facts.local_business && !in.facts.has_key("sameas"); }
bool no_geo(In in) { return in.facts.local_business && !in.facts.has_key("geo"); }
// The complement of the local_business condition in the four local rules above. With local rules
// on, either this one can fire or some of those can, never both kinds.
bool no_local_entity(In in) { return !in.facts.local_business; }

// clang-format off
const PageRule kRules[] = {
    {"SOURCE_EXTRACTION_LIMIT", FindingCategory::Technical, FindingSeverity::Info, false,
     "Source extraction reached a safety boundary",
     "One or more unusually large source structures were capped to keep the local audit responsive and memory-safe.",
     "Reduce oversized HTML, link lists, embedded structured data, or text payloads. Then rerun the audit so the complete source can be evaluated within safe limits.",
     &extraction_capped, &fill_extraction_notes},
    {"HTTP_STATUS", FindingCategory::Technical, FindingSeverity::Critical, false,
     "Page returned an error status",
     "HTTP {} can prevent or reduce crawling, indexing, and answer-engine retrieval.",
     "Restore a successful 200 response at this URL. If the content moved, add a single permanent redirect to the canonical replacement and update internal links.",
     &error_status, &fill_http_status},
    {"URL_REDIRECTED", FindingCategory::Technical, FindingSeverity::Info, false,
     "Audited URL redirects",
     "Redirects add request latency and can weaken consolidation when internal references continue using an obsolete URL.",
     "Update internal links, canonical declarations, and sitemap entries to the final URL. Keep one permanent redirect hop for unavoidable legacy URLs.",
     &redirected, &fill_redirect},
    {"RESPONSE_SLOW", FindingCategory::Technical, FindingSeverity::Warning, false,
     "HTML response was slow during this audit",
     "Fetching the HTML took approximately {} seconds. Slow origin responses delay crawling and rendering.",
     "Measure production response time repeatedly, then address backend work, database queries, cache misses, redirects, and oversized HTML.",
     &slow_response, &fill_response_time},
    {"HTML_OVERSIZED", FindingCategory::Technical, FindingSeverity::Warning, false,
     "HTML document is unusually large",
     "Large HTML increases transfer, parsing, and rendering work before images and other assets are considered.",
     "Remove duplicated markup and embedded payloads, paginate large data sets, defer non-critical content, and keep serialized application state minimal.",
     &oversized_html, &fill_html_size},
    {"CONTENT_TYPE_MISSING", FindingCategory::Technical, FindingSeverity::Info, false,
     "HTTP content type is not declared",
     "Without an explicit media type, clients must infer how to parse the response and may handle HTML or character encoding inconsistently.",
     "Serve HTML pages with a text/html Content-Type and an explicit UTF-8 charset before the response body.",
     &no_content_type, nullptr},
    {"INDEXING_BLOCKED", FindingCategory::Technical, FindingSeverity::Critical, false,
     "Robots metadata blocks indexing",
     "A noindex directive tells compliant search systems not to include this page in results.",
     "Remove noindex only if the page should be discoverable. Check rendered meta tags and HTTP X-Robots-Tag headers, then request recrawling after deployment.",
     &noindex, &fill_robots},
    {"HTML_LANG_MISSING", FindingCategory::Technical, FindingSeverity::Warning, false,
     "Document language is not declared",
     "Language metadata helps assistive technology, search systems, and answer engines interpret text correctly.",
     "Add the page's primary BCP 47 language code to the html element and keep it aligned with the visible content.",
     &no_lang, nullptr},
    {"CHARSET_MISSING", FindingCategory::Technical, FindingSeverity::Info, false,
     "Character encoding is not declared",
     "An explicit early charset declaration prevents ambiguous text decoding and avoidable parser work.",
     "Add UTF-8 as the first metadata declaration inside the document head.",
     &no_charset, nullptr},
    {"CHARSET_CONFLICT", FindingCategory::Technical, FindingSeverity::Warning, false,
     "HTML and response character encodings disagree",
     "Conflicting encodings can corrupt visible text, metadata, and structured data before search systems interpret the page.",
     "Serve UTF-8 in the HTTP Content-Type header and declare the same encoding near the beginning of the HTML head.",
     &charset_conflict, &fill_charsets},
    {"HTTPS_MISSING", FindingCategory::Technical, FindingSeverity::Critical, false,
     "Page is not served over HTTPS",
     "Unencrypted pages weaken trust and can be treated as non-secure by browsers and search systems.",
     "Install a valid TLS certificate, redirect every HTTP URL to its HTTPS equivalent, and update canonical and internal links to HTTPS.",
     &not_https, &fill_final_url},
    {"TITLE_MISSING", FindingCategory::Seo, FindingSeverity::Critical, false,
     "Page title is missing",
     "The title is a primary relevance signal and often supplies the search-result headline.",
     "Add one unique <title> that leads with the page's primary topic and clearly differentiates this page. Target 10–70 characters.",
     &title_missing, nullptr},
    {"TITLE_LENGTH", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Page title length needs attention",
     "The title is {} characters; very short titles lack context and long titles are likely to be truncated or rewritten.",
     "Rewrite the title to 10–70 characters. Put the distinguishing topic first, preserve natural language, and avoid repeated keywords.",
     &title_length_off, &fill_title_length},
    {"META_DESCRIPTION_MISSING", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Meta description is missing",
     "Without a useful description, search engines must construct a snippet from page copy, reducing message control.",
     "Write a unique 70–160 character description that states the page's value, includes the primary topic naturally, and gives the searcher a reason to continue.",
     &description_missing, nullptr},
    {"META_DESCRIPTION_LENGTH", FindingCategory::Seo, FindingSeverity::Info, false,
     "Meta description length needs attention",
     "The description is {} characters; short descriptions miss context and long descriptions may be truncated.",
     "Revise the description to 70–160 characters while preserving a specific benefit and natural language. Do not duplicate the title verbatim.",
     &description_length_off, &fill_description_length},
    {"CANONICAL_MISSING", FindingCategory::Technical, FindingSeverity::Info, false,
     "Canonical URL is not declared",
     "Duplicate URL variants can split indexing signals when no preferred URL is declared.",
     "Add <link rel=\"canonical\" href=\"{}\"> in the document head and keep that URL consistent with redirects, sitemaps, and internal links.",
     &canonical_missing, &fill_canonical_suggestion},
    {"CANONICAL_INVALID", FindingCategory::Technical, FindingSeverity::Warning, false,
     "Canonical URL is not absolute",
     "A malformed or relative canonical can be ignored, leaving the preferred index URL ambiguous.",
     "Replace it with one absolute HTTPS URL that returns 200 and represents the preferred version of this page.",
     &canonical_not_absolute, &fill_canonical_text},
    {"H1_MISSING", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Primary heading is missing",
     "A clear primary heading helps users and retrieval systems identify the page's central subject.",
     "Add one visible H1 near the start of the main content. Make it specific to the page and consistent with—without copying—the title.",
     &h1_missing, nullptr},
    {"H1_MULTIPLE", FindingCategory::Seo, FindingSeverity::Info, false,
     "Multiple primary headings found",
     "The page contains {} H1 elements, which weakens the visual and semantic hierarchy.",
     "Keep the strongest page-level heading as H1 and change subordinate headings to H2 or H3 in a logical outline.",
     &h1_multiple, &fill_h1_list},
    {"HEADING_HIERARCHY", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Heading hierarchy skips a level",
     "H3 sections appear without an H2 parent, weakening document structure and passage context.",
     "Rebuild the outline sequentially: one H1 for the page, H2 for major sections, and H3 only for subsections within an H2.",
     &h3_without_h2, &fill_heading_counts},
    {"VIEWPORT_MISSING", FindingCategory::Technical, FindingSeverity::Warning, false,
     "Mobile viewport is not configured",
     "Missing viewport configuration can produce an unusable mobile layout and undermine mobile-first evaluation.",
     "Add <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"> to the document head, then verify the page at narrow widths.",
     &no_viewport, nullptr},
    {"IMAGE_ALT_MISSING", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Images are missing alternative text",
     "{} of {} images have empty or missing alt text.",
     "Add concise alt text to informative images that communicates their purpose in context. Keep alt=\"\" only for genuinely decorative images.",
     &images_lack_alt, &fill_alt_counts},
    {"INTERNAL_LINKS_MISSING", FindingCategory::Seo, FindingSeverity::Warning, false,
     "No internal links were found",
     "An isolated page is harder for crawlers to contextualize and gives users no path to related material.",
     "Add descriptive links to the most relevant supporting, parent, and conversion pages. Use anchor text that explains the destination rather than generic phrases.",
     &no_internal_links, nullptr},
    {"LINK_TEXT_MISSING", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Links lack descriptive text",
     "{} links have no visible text or accessible label, limiting context for users and crawlers.",
     "Give every functional link concise destination-oriented text. For icon-only links, add an accurate accessible name.",
     &links_lack_text, &fill_links_without_text},
    {"CLIENT_RENDERED_SUSPECTED", FindingCategory::Technical, FindingSeverity::Warning, false,
     "Critical content may depend on client rendering",
     "The source HTML contains an application mount point and scripts but very little indexable text. This audit does not execute page JavaScript.",
     "Server-render or statically render the primary title, heading, copy, links, canonical, robots directives, and structured data. Verify the live rendered DOM with a browser and search-engine URL inspection.",
     &client_rendered, &fill_client_render},
    {"CONTENT_THIN", FindingCategory::Seo, FindingSeverity::Warning, false,
     "Main content provides limited topical depth",
     "Approximately {} words were detected. Thin pages often leave key intent, evidence, and entity relationships unexplained.",
     "Expand only where useful: answer the primary intent, define important entities, cover decision criteria, add original evidence, and link to deeper supporting pages. Avoid filler written to reach a word count.",
     &thin_content, &fill_thin_content},
    {"OPEN_GRAPH_INCOMPLETE", FindingCategory::Seo, FindingSeverity::Info, false,
     "Open Graph metadata is incomplete",
     "Shared links may use an unpredictable title or description, reducing clarity and click-through from social and messaging surfaces.",
     "Add page-specific og:title and og:description values, plus an appropriate og:image. Keep them aligned with the page while optimizing for sharing context.",
     &open_graph_incomplete, &fill_open_graph},
    {"STRUCTURED_DATA_INVALID", FindingCategory::Aeo, FindingSeverity::Critical, false,
     "Some JSON-LD blocks are invalid JSON",
     "Invalid JSON-LD cannot be reliably parsed, so its entity and relationship signals may be discarded.",
     "Correct JSON syntax, ensure every block has an appropriate @context and @type, then validate the rendered page with Schema.org and rich-result tooling.",
     &invalid_json_ld, &fill_json_ld_validity},
    {"SCHEMA_ID_MISSING", FindingCategory::Aeo, FindingSeverity::Info, false,
     "Structured entities lack stable identifiers",
     "Without stable @id values, systems have less explicit evidence that entities described across pages are the same thing.",
     "Assign absolute fragment-based @id values to primary entities and reuse them when referencing the same organization, person, service, or webpage.",
     &json_ld_without_id, nullptr},
    {"STRUCTURED_DATA_MISSING", FindingCategory::Aeo, FindingSeverity::Warning, false,
     "No JSON-LD structured data found",
     "Explicit schema helps search and answer systems resolve the page's entities, content type, and relationships.",
     "Add valid JSON-LD for the page's real content type and primary entity—for example Organization, LocalBusiness, Article, Product, Service, or FAQPage. Include only claims visible on the page and validate the markup.",
     &no_json_ld, nullptr},
    {"FAQ_SCHEMA_OPPORTUNITY", FindingCategory::Aeo, FindingSeverity::Info, false,
     "Question-and-answer content is not described as FAQ",
     "{} question-form headings were found, but no FAQPage schema was detected.",
     "If these sections are genuine visible FAQs, add FAQPage JSON-LD whose questions and answers exactly match the page. Do not add FAQ schema to promotional or hidden content.",
     &faq_schema_opportunity, &fill_faq_questions},
    {"ANSWER_STRUCTURE_MISSING", FindingCategory::Aeo, FindingSeverity::Warning, false,
     "No question-led answer sections were detected",
     "Answer engines favor passages with a clear question, a direct response, and supporting context that can be extracted independently.",
     "Turn important user intents into descriptive H2 or H3 questions. Follow each with a direct 1–2 sentence answer, then add evidence, caveats, steps, or examples.",
     &no_question_headings, &fill_no_questions},
    {"ENTITY_CONTEXT_LIMITED", FindingCategory::Generative, FindingSeverity::Info, false,
     "Entity context may be too limited for reliable answers",
     "Short copy can omit the attributes, relationships, qualifications, and evidence an answer engine needs to cite the page confidently.",
     "Name the primary entity unambiguously, explain what it is and who it serves, connect it to related concepts, and support important claims with dates, authorship, sources, or first-party evidence.",
     &thin_content, &fill_word_count},
    {"ANSWER_FORMAT_LIMITED", FindingCategory::Aeo, FindingSeverity::Info, false,
     "Content lacks structured answer formats",
     "Dense prose is harder to extract for steps, comparisons, requirements, and concise answer passages.",
     "Where warranted, express sequential actions as lists and genuine comparisons as accessible tables. Keep a direct prose answer before supporting structure.",
     &no_answer_formats, &fill_no_formats},
    {"EXTERNAL_EVIDENCE_MISSING", FindingCategory::Generative, FindingSeverity::Info, false,
     "No external supporting references were found",
     "Consequential factual claims are easier to trust and verify when they point to authoritative primary evidence.",
     "Cite authoritative primary sources for material claims, statistics, standards, and definitions. Link directly to the evidence and keep citations current.",
     &no_external_links, nullptr},
    {"SOURCE_PROVENANCE_MISSING", FindingCategory::Generative, FindingSeverity::Info, false,
     "Source ownership and authorship are unclear",
     "Retrieval systems have less evidence for evaluating and attributing claims when no accountable author, publisher, or primary organization is declared.",
     "Identify the responsible author or organization visibly, connect it to stable structured entities, and include reviewed publication or modification dates where freshness matters.",
     &no_provenance, nullptr},
    {"NAP_SCHEMA_INCOMPLETE", FindingCategory::Local, FindingSeverity::Warning, true,
     "LocalBusiness contact signals are incomplete",
     "Consistent name, address, and phone information helps geographic systems reconcile the website with business profiles and citations.",
     "Add PostalAddress and telephone to the LocalBusiness entity. Match the values shown visibly on the page and in major business profiles; use one stable @id across pages.",
     &nap_incomplete, &fill_nap},
    {"SERVICE_AREA_MISSING", FindingCategory::Local, FindingSeverity::Info, true,
     "Service area is not declared",
     "A LocalBusiness entity without area-served context gives geographic retrieval systems less evidence about where services are available.",
     "For service-area businesses, add areaServed using accurate City, AdministrativeArea, or GeoShape values and support them with visible location-specific content. Do not list places the business does not serve.",
     &no_service_area, nullptr},
    {"LOCAL_PROFILES_MISSING", FindingCategory::Local, FindingSeverity::Info, true,
     "Local entity is not connected to official profiles",
     "sameAs references help reconcile the business entity with authoritative profiles and citations.",
     "Add only official, actively maintained profile URLs to sameAs and keep business identity details consistent across them.",
     &no_local_profiles, nullptr},
    {"GEO_COORDINATES_MISSING", FindingCategory::Local, FindingSeverity::Info, true,
     "Business coordinates are not declared",
     "Precise coordinates can disambiguate physical locations with similar names or addresses.",
     "For a public physical location, add accurate GeoCoordinates to LocalBusiness. Omit this for virtual or service-area-only entities without a public address.",
     &no_geo, nullptr},
    {"LOCAL_ENTITY_NOT_DECLARED", FindingCategory::Local, FindingSeverity::Info, true,
     "No LocalBusiness entity was detected",
     "For businesses targeting location-based discovery, an explicit local entity helps systems connect the site to a real organization and place.",
     "If local visibility is relevant, add the most specific LocalBusiness subtype with a stable @id, legal/display name, canonical URL, address, telephone, opening hours, and sameAs profiles. Skip this markup if the page does not represent a local business.",
     &no_local_entity, nullptr},
};
// clang-format on

}  // namespace

// The span views the static catalogue, so it stays valid for the whole program. Its order is the
// order analyze_page runs the rules and emits the findings.
std::span<const PageRule> page_rule_catalogue() { return kRules; }

// Convenience overload for callers that have no PageFacts yet.
std::vector<Finding> analyze_page(const html::ExtractedPage& page, std::uint16_t status,
                                  const url::Url& final_url, const url::Url& requested_url,
                                  std::uint64_t html_bytes, std::uint64_t response_ms,
                                  const std::optional<std::string>& content_type,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& x_robots_tag, bool local_rules) {
  // Derives the facts from the page once, then delegates to the overload that takes them.
  return analyze_page(page, derive_page_facts(page), status, final_url, requested_url, html_bytes,
                      response_ms, content_type, link, x_robots_tag, local_rules);
}

// Runs the catalogue over one page and returns one finding per rule that fires.
std::vector<Finding> analyze_page(const html::ExtractedPage& page, const PageFacts& facts,
                                  std::uint16_t status, const url::Url& final_url,
                                  const url::Url& requested_url, std::uint64_t html_bytes,
                                  std::uint64_t response_ms,
                                  const std::optional<std::string>& content_type,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& x_robots_tag, bool local_rules) {
  // Stays empty when there is no Link header. canonical_text then depends on the HTML canonical
  // alone.
  std::optional<std::string> link_canonical;
  if (link) link_canonical = scan_rel_canonical(*link);
  // Computed once here rather than in charset_conflict and fill_charsets, which both read it from
  // RuleInput.
  std::optional<std::string> charset_conflict = conflicting_http_charset(page.charset, content_type);
  // RuleInput holds only references, two of them to the locals above. It must not outlive this
  // call.
  const RuleInput in{page,         facts,   status,       final_url,      requested_url,
                     html_bytes,   response_ms, content_type, link,       x_robots_tag,
                     link_canonical, charset_conflict};

  // Findings come out in catalogue order, and each rule yields at most one finding.
  std::vector<Finding> findings;
  for (const PageRule& rule : kRules) {
    // Local rules are skipped before their predicate runs when local_rules is off.
    if (rule.local_only && !local_rules) continue;
    if (!rule.fires(in)) continue;
    // A null fill gives empty value lists and no evidence. None of the catalogue rows with a null
    // fill has a "{}" in its detail or recommendation.
    RuleFill fill = rule.fill ? rule.fill(in) : RuleFill{};
    Finding f;
    f.category = rule.category;
    f.severity = rule.severity;
    f.code = std::string(rule.code);
    f.title = std::string(rule.title);
    // fill_placeholders gets the detail values in order, one per "{}" of the detail, and the
    // recommendation is filled the same way.
    f.detail = fill_placeholders(rule.detail, fill.detail);
    f.recommendation = fill_placeholders(rule.recommendation, fill.recommendation);
    // Evidence is set only when the fill produced it, and it passes through bound_evidence to keep
    // it within the evidence limit.
    if (fill.evidence) f.evidence = bound_evidence(std::move(*fill.evidence));
    findings.push_back(std::move(f));
  }
  // An empty vector means no rule fired for this page.
  return findings;
}

}  // namespace palvin::audit
