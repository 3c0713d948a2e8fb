// The extractor: one walk of the parsed tree feeds every selector step at once. Text that
// a step needs (headings, the title, JSON-LD, link text) is gathered by collectors that are
// open while the walk is inside their element; results that depend on document order are
// given their slot when the element starts.
#include "html/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "url/site.hpp"

namespace palvin::html {

namespace {

// The selector steps, in the order they are specified. Each is matched against every
// element during the one walk.
enum class Step {
  Html,
  MetaCharset,
  HttpEquivContentType,
  Robots,
  Title,
  Description,
  Canonical,
  Viewport,
  Author,
  Dated,
  H1,
  H2,
  H3,
  JsonLd,
  OgTitle,
  OgDescription,
  Img,
  Link,
  Lists,
  Tables,
  Scripts,
  Citations,
  AppMount,
  Body,
};

struct StepSelector {
  Step step;
  const char* text;
};

constexpr std::array<StepSelector, 24> kSteps = {{
    {Step::Html, "html"},
    {Step::MetaCharset, "meta[charset]"},
    {Step::HttpEquivContentType, "meta[http-equiv='content-type']"},
    {Step::Robots, "meta[name='robots']"},
    {Step::Title, "title"},
    {Step::Description, "meta[name='description']"},
    {Step::Canonical, "link[rel='canonical']"},
    {Step::Viewport, "meta[name='viewport']"},
    {Step::Author, "meta[name='author']"},
    {Step::Dated,
     "time[datetime], meta[property='article:published_time'], "
     "meta[property='article:modified_time']"},
    {Step::H1, "h1"},
    {Step::H2, "h2"},
    {Step::H3, "h3"},
    {Step::JsonLd, "script[type='application/ld+json']"},
    {Step::OgTitle, "meta[property='og:title']"},
    {Step::OgDescription, "meta[property='og:description']"},
    {Step::Img, "img"},
    {Step::Link, "a[href]"},
    {Step::Lists, "ul, ol"},
    {Step::Tables, "table"},
    {Step::Scripts, "script"},
    {Step::Citations, "cite, blockquote"},
    {Step::AppMount, "#root, #app, #__next, [data-reactroot], [data-react-root]"},
    {Step::Body, "body"},
}};

struct CompiledStep {
  Step step;
  Selector selector;
};

// The steps compiled once, indexed by the tag their alternatives name; steps with an
// alternative of any tag are tried on every element.
struct StepIndex {
  std::vector<std::vector<const CompiledStep*>> by_tag;
  std::vector<const CompiledStep*> any_tag;
  std::vector<CompiledStep> steps;

  StepIndex() {
    steps.reserve(kSteps.size());
    for (const auto& s : kSteps) steps.push_back({s.step, *Selector::parse(s.text)});
    by_tag.resize(GUMBO_TAG_LAST + 1);
    for (const auto& s : steps) {
      for (const auto& alt : s.selector.alternatives()) {
        auto& list = alt.tag == GUMBO_TAG_UNKNOWN ? any_tag : by_tag[alt.tag];
        if (list.empty() || list.back() != &s) list.push_back(&s);
      }
    }
  }
};

const StepIndex& step_index() {
  static const StepIndex index;
  return index;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The byte length of the first `chars` characters of `s`.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 0) break;
      --chars;
    }
    ++i;
  }
  return i;
}

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The charset named in an http-equiv Content-Type value: the text after the first
// "charset=" up to the next "charset=" or the end, trimmed.
std::optional<std::string> charset_from_content(std::optional<std::string_view> content) {
  if (!content) return std::nullopt;
  constexpr std::string_view kKey = "charset=";
  const auto start = content->find(kKey);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = content->substr(start + kKey.size());
  const auto next = rest.find(kKey);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  return std::string(trim_unicode_space(rest));
}

class Extractor {
 public:
  Extractor(const url::Url& page_url, bool quirks) : page_url_(page_url), quirks_(quirks) {}

  bool enter(const Element& el) {
    const auto& index = step_index();
    for (const CompiledStep* s : index.by_tag[el.tag()]) apply(*s, el);
    for (const CompiledStep* s : index.any_tag) apply(*s, el);
    return true;
  }

  void leave(const Element& el) {
    while (!open_.empty() && open_.back().node == el.node()) {
      finish(open_.back());
      open_.pop_back();
    }
    while (!open_links_.empty() && open_links_.back().node == el.node()) {
      finish_link(open_links_.back());
      open_links_.pop_back();
    }
    links_with_text_ = std::min(links_with_text_, open_links_.size());
    if (el.node() == body_node_) in_body_ = false;
  }

  // Text collectors copy the piece; open links only learn that text was seen, each once,
  // so a text node costs the same however many links are open around it.
  void text(std::string_view t) {
    for (auto& c : open_) c.text.append(t);
    if (links_with_text_ < open_links_.size() && !is_blank(t)) {
      for (std::size_t i = links_with_text_; i < open_links_.size(); ++i) open_links_[i].has_text = true;
      links_with_text_ = open_links_.size();
    }
    if (in_body_) append_body_text(t);
  }

  ExtractedPage finish_page() {
    if (!meta_charset_seen_) page_.charset = std::move(http_equiv_charset_);
    std::size_t total = 0;
    for (auto& block : json_ld_slots_) {
      if (total >= kMaxJsonLdChars) {
        json_ld_note_ = true;
        break;
      }
      const std::size_t n = count_chars(block);
      if (n > kMaxJsonLdChars - total) {
        json_ld_note_ = true;
        block.resize(prefix_bytes(block, kMaxJsonLdChars - total));
        page_.json_ld.push_back(std::move(block));
        break;
      }
      total += n;
      page_.json_ld.push_back(std::move(block));
    }
    // Notes in the order of their steps: JSON-LD, links (the count cap, then long links),
    // body text.
    if (json_ld_note_) page_.extraction_notes.emplace_back(kJsonLdLimitNote);
    if (link_note_) page_.extraction_notes.emplace_back(kLinkLimitNote);
    if (long_links_ > 0) page_.extraction_notes.push_back(fmt::format(fmt::runtime(kLongLinkNoteFormat), long_links_));
    if (body_note_) page_.extraction_notes.emplace_back(kBodyTextLimitNote);
    return std::move(page_);
  }

 private:
  // An element whose text is being gathered.
  struct Collector {
    enum class Kind { H1, H2, H3, Title, JsonLd };
    Kind kind;
    const GumboNode* node;
    std::size_t slot = 0;
    std::string text{};
  };
  // A link whose text is being looked at.
  struct OpenLink {
    const GumboNode* node;
    bool has_text;   // a non-blank piece of text was seen inside it
    bool has_label;  // its label is not blank
  };

  void apply(const CompiledStep& s, const Element& el) {
    if (!s.selector.matches(el, quirks_)) return;
    switch (s.step) {
      case Step::Html:
        if (!html_seen_) {
          html_seen_ = true;
          if (const auto lang = el.attr("lang"); lang && !is_blank(*lang)) {
            page_.lang = std::string(trim_unicode_space(*lang));
          }
        }
        break;
      case Step::MetaCharset:
        if (!meta_charset_seen_) {
          meta_charset_seen_ = true;
          page_.charset = owned(el.attr("charset"));
        }
        break;
      case Step::HttpEquivContentType:
        if (!http_equiv_seen_) {
          http_equiv_seen_ = true;
          http_equiv_charset_ = charset_from_content(el.attr("content"));
        }
        break;
      case Step::Robots:
        first_content(robots_seen_, page_.robots, el);
        break;
      case Step::Title:
        if (!title_seen_) {
          title_seen_ = true;
          open(Collector::Kind::Title, el, 0);
        }
        break;
      case Step::Description:
        first_content(description_seen_, page_.description, el);
        break;
      case Step::Canonical:
        if (!canonical_seen_) {
          canonical_seen_ = true;
          page_.canonical = owned(el.attr("href"));
        }
        break;
      case Step::Viewport:
        if (!viewport_seen_) {
          viewport_seen_ = true;
          page_.viewport =
              el.attr("content").value_or("").find("width=device-width") != std::string_view::npos;
        }
        break;
      case Step::Author:
        if (!author_seen_) {
          author_seen_ = true;
          const auto content = el.attr("content");
          page_.author = content && !is_blank(*content);
        }
        break;
      case Step::Dated:
        page_.dated = true;
        break;
      case Step::H1:
        page_.h1.emplace_back();
        open(Collector::Kind::H1, el, page_.h1.size() - 1);
        break;
      case Step::H2:
        page_.h2.emplace_back();
        open(Collector::Kind::H2, el, page_.h2.size() - 1);
        break;
      case Step::H3:
        page_.h3.emplace_back();
        open(Collector::Kind::H3, el, page_.h3.size() - 1);
        break;
      case Step::JsonLd:
        json_ld_slots_.emplace_back();
        open(Collector::Kind::JsonLd, el, json_ld_slots_.size() - 1);
        break;
      case Step::OgTitle:
        first_content(og_title_seen_, page_.og_title, el);
        break;
      case Step::OgDescription:
        first_content(og_description_seen_, page_.og_description, el);
        break;
      case Step::Img: {
        ++page_.images;
        const auto alt = el.attr("alt");
        if (!alt || is_blank(*alt)) ++page_.images_missing_alt;
        break;
      }
      case Step::Link:
        start_link(el);
        break;
      case Step::Lists:
        ++page_.lists;
        break;
      case Step::Tables:
        ++page_.tables;
        break;
      case Step::Scripts:
        ++page_.scripts;
        break;
      case Step::Citations:
        ++page_.citations;
        break;
      case Step::AppMount:
        page_.app_mount = true;
        break;
      case Step::Body:
        if (body_node_ == nullptr) {
          body_node_ = el.node();
          in_body_ = true;
        }
        break;
    }
  }

  void first_content(bool& seen, std::optional<std::string>& field, const Element& el) {
    if (seen) return;
    seen = true;
    field = meta_content(el);
  }

  void open(Collector::Kind kind, const Element& el, std::size_t slot) {
    open_.push_back(Collector{kind, el.node(), slot});
  }

  void start_link(const Element& el) {
    const std::string_view href = *el.attr("href");
    if (auto joined = url::join(page_url_, href)) {
      if (joined->fragment()) joined->set_hash("");
      if (joined->href().size() > kMaxLinkUrlBytes) {
        ++long_links_;
      } else if (page_.internal_links.size() + page_.external_links.size() < kMaxLinks) {
        auto& list = url::same_site(*joined, page_url_) ? page_.internal_links
                                                        : page_.external_links;
        list.push_back(std::move(*joined));
      } else {
        link_note_ = true;
      }
    }
    if (rel_has_nofollow(el.attr("rel"))) ++page_.nofollow_links;
    const auto label = link_label(el.attr("aria-label"), el);
    open_links_.push_back(OpenLink{el.node(), false, label && !is_blank(*label)});
  }

  void finish(Collector& c) {
    switch (c.kind) {
      case Collector::Kind::H1:
        page_.h1[c.slot] = std::string(trim_unicode_space(c.text));
        break;
      case Collector::Kind::H2:
        page_.h2[c.slot] = std::string(trim_unicode_space(c.text));
        break;
      case Collector::Kind::H3:
        page_.h3[c.slot] = std::string(trim_unicode_space(c.text));
        break;
      case Collector::Kind::Title:
        page_.title = std::string(trim_unicode_space(c.text));
        break;
      case Collector::Kind::JsonLd:
        json_ld_slots_[c.slot] = std::move(c.text);
        break;
    }
  }

  void finish_link(const OpenLink& link) {
    if (!link.has_text && !link.has_label) ++page_.links_without_text;
  }

  void append_body_text(std::string_view t) {
    if (body_note_) return;
    if (body_chars_ < kMaxBodyTextChars && !page_.body_text.empty()) {
      page_.body_text.push_back(' ');
      ++body_chars_;
    }
    const std::size_t n = count_chars(t);
    if (body_chars_ + n <= kMaxBodyTextChars) {
      page_.body_text.append(t);
      body_chars_ += n;
      return;
    }
    page_.body_text.append(t.substr(0, prefix_bytes(t, kMaxBodyTextChars - body_chars_)));
    body_chars_ = kMaxBodyTextChars;
    body_note_ = true;
  }

  const url::Url& page_url_;
  const bool quirks_;
  ExtractedPage page_;
  std::vector<Collector> open_;
  std::vector<OpenLink> open_links_;
  std::size_t links_with_text_ = 0;  // open_links_ up to here have seen text
  std::vector<std::string> json_ld_slots_;

  bool html_seen_ = false;
  bool meta_charset_seen_ = false;
  bool http_equiv_seen_ = false;
  std::optional<std::string> http_equiv_charset_;
  bool robots_seen_ = false;
  bool title_seen_ = false;
  bool description_seen_ = false;
  bool canonical_seen_ = false;
  bool viewport_seen_ = false;
  bool author_seen_ = false;
  bool og_title_seen_ = false;
  bool og_description_seen_ = false;

  const GumboNode* body_node_ = nullptr;
  bool in_body_ = false;
  std::size_t body_chars_ = 0;

  bool json_ld_note_ = false;
  bool link_note_ = false;
  std::size_t long_links_ = 0;  // links dropped for their length
  bool body_note_ = false;
};

const std::array<std::string_view, 13> kQuestionPrefixes = {
    "what ", "why ", "how ", "when ", "where ", "who ", "which ",
    "can ",  "does ", "do ", "is ",  "are ",  "should "};

}  // namespace

ExtractedPage extract_document(std::string_view html, const url::Url& page_url) {
  return extract_document(Document::parse(html), page_url);
}

ExtractedPage extract_document(const Document& doc, const url::Url& page_url) {
  Extractor extractor(page_url, doc.quirks());
  walk(doc.document_node(),
       TreeVisitor{[&](const Element& el) { return extractor.enter(el); },
                   [&](const Element& el) { extractor.leave(el); },
                   [&](std::string_view t) { extractor.text(t); }});
  return extractor.finish_page();
}

bool is_question_text(std::string_view text) {
  const std::string lower = unicode_lower(trim_unicode_space(text));
  if (!lower.empty() && lower.back() == '?') return true;
  for (std::string_view prefix : kQuestionPrefixes) {
    if (lower.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

void collect_json_urls(const nlohmann::json& value, std::vector<url::Url>& into) {
  // Depth-first in document order without recursion, so any nesting depth is safe.
  std::vector<const nlohmann::json*> stack{&value};
  std::vector<const nlohmann::json*> children;
  while (!stack.empty()) {
    const nlohmann::json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      if (auto u = url::parse(v->get_ref<const std::string&>())) {
        if ((u->scheme() == "http" || u->scheme() == "https") && u->href().size() <= kMaxLinkUrlBytes) {
          into.push_back(std::move(*u));
        }
      }
    } else if (v->is_array() || v->is_object()) {
      // Object members iterate in ascending order of their names.
      children.clear();
      for (const auto& child : *v) children.push_back(&child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
}

std::vector<url::Url> collect_jsonld_urls(const std::vector<std::string>& blocks) {
  std::vector<url::Url> out;
  for (const auto& block : blocks) {
    const auto value = nlohmann::json::parse(block, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    collect_json_urls(value, out);
  }
  return out;
}

std::optional<std::string> link_label(std::optional<std::string_view> aria_label,
                                      const Element& element) {
  if (aria_label) return std::string(*aria_label);
  return owned(element.attr("title"));
}

bool rel_has_nofollow(std::optional<std::string_view> rel) {
  if (!rel) return false;
  std::string_view rest = *rel;
  while (!rest.empty()) {
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_ascii_space(rest[n])) ++n;
    const std::string_view token = rest.substr(0, n);
    if (ascii_iequals(token, "nofollow")) return true;
    rest.remove_prefix(n);
  }
  return false;
}

std::optional<std::string> meta_content(const Element& element) {
  return owned(element.attr("content"));
}

}  // namespace palvin::html
