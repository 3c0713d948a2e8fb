// The pre-parse shape check: a tokenizer that follows the HTML tokenizer's tag, attribute,
// comment and raw-text rules, over a stack of open elements that follows the tree builder's
// main rules (implied end tags, scopes, the adoption agency as the parser implements it, svg
// and MathML content with their integration points, the select mode, tags ignored outside
// tables) closely enough that ordinary markup (unclosed <p>, <li>, <td>, <option> ...) never
// grows it while deep markup grows it as the parser's stack would. Every step is constant
// work per byte or per element, or (the adoption agency) work that is charged to the
// nesting measure, which stops the pass at its limit, so the pass is linear.
#include "html/markup_bounds.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"

namespace palvin::html {
namespace {

// What a tag name means to the stack model; bit flags.
enum TagFlag : std::uint32_t {
  kVoid = 1u << 0,            // never has content: no stack entry
  kMerged = 1u << 1,          // html, head, body: merged into the one element, no new entry
  kRawText = 1u << 2,         // content is text up to the matching end tag
  kPlainText = 1u << 3,       // the rest of the document is text
  kSvgNs = 1u << 4,           // an element of the svg namespace (interned as "svg:name")
  kSpecial = 1u << 5,         // the parser's special category
  kScope = 1u << 6,           // bounds the default scope
  kListScope = 1u << 7,       // bounds list-item scope (with kScope)
  kButtonScope = 1u << 8,     // bounds button scope (with kScope)
  kTableScope = 1u << 9,      // bounds table scope
  kFormatting = 1u << 10,     // end tag handled by the adoption agency
  kClosesP = 1u << 11,        // start tag closes an open <p> in button scope
  kHeading = 1u << 12,        // h1 .. h6
  kListWalkPass = 1u << 13,   // address, div, p: special, yet passed over when an <li> closes
  kTablePart = 1u << 14,      // its end tag looks in table scope
  kMarker = 1u << 15,         // puts a marker on the list of active formatting elements
  kReopens = 1u << 16,        // a special start tag that first reopens formatting elements
  kCollectedHeading = 1u << 17,  // h1, h2, h3: the extractor gathers their text
  kNamedRule = 1u << 18,      // a start tag with a rule of its own below (looked up by name)
  kMathNs = 1u << 19,         // an element of the MathML namespace (interned as "math:name")
  kHtmlPoint = 1u << 20,      // foreignObject, desc, title in svg; annotation-xml holding HTML
  kMathTextPoint = 1u << 21,  // mi, mo, mn, ms, mtext in MathML
  kBreakout = 1u << 22,       // its start tag closes the foreign elements around it
  kResetsMode = 1u << 23,     // its end tag makes the tree builder look down the whole stack
  kTableText = 1u << 24,      // table, row groups, rows: text straight inside searches nothing
};
constexpr std::uint32_t kForeignNs = kSvgNs | kMathNs;

// The scope classes kept per stack entry.
// kBarHtml: the nearest element of the HTML namespace.
enum Barrier : std::size_t {
  kBarScope,
  kBarList,
  kBarButton,
  kBarTable,
  kBarSpecial,
  kBarListItemWalk,
  kBarHtml,
  kBarCount
};

const std::unordered_map<std::string_view, std::uint32_t>& known_tags() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, std::uint32_t>();
    auto add = [t](std::initializer_list<std::string_view> names, std::uint32_t flags) {
      for (auto n : names) (*t)[n] |= flags;
    };
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
         "keygen", "link", "meta", "param", "source", "track", "wbr"},
        kVoid);
    add({"html", "head", "body"}, kMerged);
    add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
    add({"plaintext"}, kPlainText);
    // The integration points of svg and MathML, where HTML markup goes on: special elements
    // that bound the default scope.
    add({"svg:foreignobject", "svg:desc", "svg:title"}, kSvgNs | kHtmlPoint | kSpecial | kScope);
    add({"math:mi", "math:mo", "math:mn", "math:ms", "math:mtext"}, kMathNs | kMathTextPoint | kSpecial | kScope);
    add({"math:annotation-xml"}, kMathNs | kSpecial | kScope);
    add({"math:annotation-xml html"}, kMathNs | kHtmlPoint | kSpecial | kScope);
    add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1", "h2",
         "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre",
         "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"},
        kBreakout);
    add({"table", "select", "template", "caption", "body", "html"}, kResetsMode);
    add({"table", "tbody", "thead", "tfoot", "tr"}, kTableText);
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
         "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
         "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
         "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
         "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
         "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source",
         "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
         "tr", "track", "ul", "wbr", "xmp"},
        kSpecial);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScope);
    add({"ol", "ul"}, kListScope);
    add({"button"}, kButtonScope);
    add({"html", "table", "template"}, kTableScope);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
        kFormatting);
    add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
         "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
         "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form",
         "table", "hr", "xmp", "li", "dd", "dt", "plaintext"},
        kClosesP);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"address", "div", "p"}, kListWalkPass);
    add({"caption", "tbody", "thead", "tfoot", "tr", "td", "th"}, kTablePart);
    add({"td", "th", "caption", "applet", "marquee", "object", "template"}, kMarker);
    add({"applet", "marquee", "object", "area", "br", "embed", "img", "keygen", "wbr", "input", "select", "xmp",
         "image"},
        kReopens);
    add({"h1", "h2", "h3"}, kCollectedHeading);
    add({"li", "dd", "dt", "td", "th", "tr", "tbody", "thead", "tfoot", "option", "optgroup", "a", "nobr", "button",
         "rb", "rtc", "rt", "rp", "form", "select"},
        kNamedRule);
    return t;
  }();
  return *table;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The stack of open elements with, for each entry, the position of the nearest entry at or
// below it of every barrier class, and for each tag name the positions where it is open.
class OpenElements {
 public:
  // An entry of the list of active formatting elements.
  struct Formatting {
    std::uint32_t id;
    std::uint64_t key;
    std::size_t generation;    // the number of markers before it
    std::int32_t pos;          // its element's stack position, -1 when closed
    bool marker;
  };
  using FormattingIt = std::list<Formatting>::iterator;
  std::size_t depth() const { return entries_.size(); }
  // The flags of the current node (0 when none is open).
  std::uint32_t top_flags() const { return entries_.empty() ? 0 : names_[entries_.back().id].flags; }
  // The nearest open element of barrier class `b` from the top (-1 for none).
  std::int32_t nearest(Barrier b) const { return entries_.empty() ? -1 : entries_.back().nearest[b]; }
  // The elements a search from the top examines when it stops at position `stop` (the whole
  // stack when it is -1).
  std::uint64_t walk(std::int32_t stop) const {
    return static_cast<std::uint64_t>(static_cast<std::int32_t>(entries_.size()) - std::max(stop, 0));
  }
  std::size_t formatting_entries() const { return formatting_.size(); }
  std::size_t headings() const { return headings_; }
  // Entries of the list of active formatting elements after its last marker.
  std::size_t formatting_after_marker() const { return generation_sizes_.back(); }

  // The interned id of a lower-cased tag name.
  std::uint32_t intern(std::string&& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    std::uint32_t flags = 0;
    if (auto k = known_tags().find(name); k != known_tags().end()) {
      flags = k->second;
    } else if (name.starts_with("svg:")) {
      flags = kSvgNs;
    } else if (name.starts_with("math:")) {
      flags = kMathNs;
    }
    names_.push_back(Name{flags, {}, {}});
    ids_.emplace(std::move(name), id);
    return id;
  }
  std::uint32_t flags(std::uint32_t id) const { return names_[id].flags; }

  void push(std::uint32_t id) {
    const std::uint32_t f = names_[id].flags;
    Entry e{id, {}};
    const auto pos = static_cast<std::int32_t>(entries_.size());
    for (std::size_t b = 0; b < kBarCount; ++b) {
      e.nearest[b] = entries_.empty() ? -1 : entries_.back().nearest[b];
    }
    if (f & kScope) e.nearest[kBarScope] = e.nearest[kBarList] = e.nearest[kBarButton] = pos;
    if (f & kListScope) e.nearest[kBarList] = pos;
    if (f & kButtonScope) e.nearest[kBarButton] = pos;
    if (f & kTableScope) e.nearest[kBarTable] = pos;
    if (f & kSpecial) {
      e.nearest[kBarSpecial] = pos;
      if (!(f & kListWalkPass)) e.nearest[kBarListItemWalk] = pos;
    }
    if (!(f & kForeignNs)) e.nearest[kBarHtml] = pos;
    if (f & kCollectedHeading) ++headings_;
    names_[id].open.push_back(pos);
    entries_.push_back(e);
    if (f & kMarker) {
      entries_.back().marker = true;
      formatting_.push_back(Formatting{0, 0, 0, -1, true});
      generation_sizes_.push_back(0);
    }
  }

  // The tree builder's list of active formatting elements, modelled closely enough to
  // count the elements it re-creates: entries keyed by tag and attribute text, at most
  // three equal ones after the last marker, markers from cells, captions and objects that
  // clear the list back to themselves when their element closes.

  // Adds the element just pushed as a formatting element with this key. The search for
  // equal entries walks this tag's entries after the last marker, as the tree builder walks
  // the list (the caller counts that work).
  void add_formatting(std::uint64_t key) {
    const auto pos = static_cast<std::int32_t>(entries_.size()) - 1;
    const std::uint32_t id = entries_.back().id;
    const std::size_t generation = generation_sizes_.size() - 1;
    auto& same_tag = names_[id].formatting;
    std::size_t equal = 0;
    for (std::size_t i = same_tag.size(); i-- > 0 && same_tag[i]->generation == generation;) {
      if (same_tag[i]->key == key && ++equal == 3) {
        erase_formatting(same_tag[i]);
        break;
      }
    }
    formatting_.push_back(Formatting{id, key, generation, pos, false});
    const auto it = std::prev(formatting_.end());
    names_[id].formatting.push_back(it);
    ++generation_sizes_.back();
    entries_.back().formatting = it;
    entries_.back().has_formatting = true;
  }

  // The last entry for this tag after the last marker, if any.
  std::optional<FormattingIt> last_formatting(std::uint32_t id) {
    const auto& same_tag = names_[id].formatting;
    if (same_tag.empty() || same_tag.back()->generation != generation_sizes_.size() - 1) return std::nullopt;
    return same_tag.back();
  }

  void erase_formatting(FormattingIt it) {
    auto& same_tag = names_[it->id].formatting;
    for (std::size_t i = same_tag.size(); i-- > 0;) {
      if (same_tag[i] == it) {
        same_tag.erase(same_tag.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (it->pos >= 0 && entries_[it->pos].has_formatting && entries_[it->pos].formatting == it) {
      entries_[it->pos].has_formatting = false;
    }
    --generation_sizes_.back();
    formatting_.erase(it);
  }

  // Reopens the entries at the end of the list that are no longer open, as the tree
  // builder does before inserting text or an inline element; returns how many.
  std::size_t reopen_formatting() {
    if (formatting_.empty()) return 0;
    auto first = std::prev(formatting_.end());
    if (first->marker || first->pos >= 0) return 0;
    while (first != formatting_.begin()) {
      const auto before = std::prev(first);
      if (before->marker || before->pos >= 0) break;
      first = before;
    }
    std::size_t reopened = 0;
    for (auto it = first; it != formatting_.end(); ++it) {
      push(it->id);
      it->pos = static_cast<std::int32_t>(entries_.size()) - 1;
      entries_.back().formatting = it;
      entries_.back().has_formatting = true;
      ++reopened;
    }
    return reopened;
  }

  // How many open elements the tree builder compares, from the bottom of the stack, when it
  // checks (before a character of text or an inline element) whether the last entry of the
  // list of active formatting elements is open: none when that entry is a marker or the
  // list is empty; the whole stack when the element is closed.
  std::uint64_t formatting_search() const {
    if (formatting_.empty() || formatting_.back().marker) return 0;
    const Formatting& last = formatting_.back();
    if (last.pos < 0) return entries_.size();
    return static_cast<std::uint64_t>(last.pos) + 1;
  }

  // The adoption agency for the end tag of the element of `entry`, open and in scope with a
  // special element above it (the lowest of those is the furthest block): the elements
  // between the two that are on the list, up to three from the furthest block down, are
  // replaced by clones in place; those on the list further down are taken off the list but
  // stay open where they are (so misnested formatting leaves one element open each time);
  // those not on the list are closed; the formatting element is closed and a clone of it
  // opened just above the furthest block. That repeats, at most eight times, while a special
  // element stands above the clone; without one the clone is closed. Returns the work: the
  // stack walked per round and, for each element between, the list entries searched for it.
  std::uint64_t adopt(FormattingIt entry) {
    std::uint64_t work = 0;
    for (int round = 0; round < 8; ++round) {
      const std::int32_t f = entry->pos;
      if (f < 0 || !in_scope(f, kBarScope)) return work;
      work += entries_.size();
      std::int32_t block = -1;
      for (auto i = static_cast<std::size_t>(f) + 1; i < entries_.size(); ++i) {
        if (names_[entries_[i].id].flags & kSpecial) {
          block = static_cast<std::int32_t>(i);
          break;
        }
      }
      if (block < 0) {
        pop_to(f);
        erase_formatting(entry);
        return work;
      }
      struct Moved {
        std::uint32_t id;
        bool listed;
        FormattingIt it;
      };
      std::vector<Moved> above;
      for (auto i = static_cast<std::size_t>(f); i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const bool listed = e.has_formatting && e.formatting->pos == static_cast<std::int32_t>(i);
        above.push_back(Moved{e.id, listed, e.formatting});
      }
      above[0] = Moved{above[0].id, true, entry};
      pop_to(f);
      const auto between_end = static_cast<std::size_t>(block - f);
      std::vector<bool> kept(above.size(), true);
      std::size_t counter = 0;
      for (std::size_t k = between_end; k-- > 1;) {
        work += formatting_.size();
        if (++counter > 3 && above[k].listed) {
          erase_formatting(above[k].it);  // off the list, but left open where it is
          above[k].listed = false;
        } else if (!above[k].listed) {
          kept[k] = false;
        }
      }
      const auto reopen = [&](const Moved& m) {
        push(m.id);
        if (!m.listed) return;
        const auto pos = static_cast<std::int32_t>(entries_.size()) - 1;
        m.it->pos = pos;
        entries_.back().formatting = m.it;
        entries_.back().has_formatting = true;
      };
      for (std::size_t k = 1; k < between_end; ++k) {
        if (kept[k]) reopen(above[k]);
      }
      reopen(above[between_end]);
      reopen(above[0]);
      for (std::size_t k = between_end + 1; k < above.size(); ++k) reopen(above[k]);
    }
    return work;
  }

  // The topmost open element with this name, or -1.
  std::int32_t topmost(std::uint32_t id) const {
    const auto& open = names_[id].open;
    return open.empty() ? -1 : open.back();
  }
  std::int32_t topmost(std::string_view name) {
    auto it = ids_.find(std::string(name));
    return it == ids_.end() ? -1 : topmost(it->second);
  }
  std::uint32_t top_id() const { return entries_.empty() ? 0 : entries_.back().id; }
  // The positions where this element is open, lowest first.
  const std::vector<std::int32_t>& open_positions(std::uint32_t id) const { return names_[id].open; }

  // Whether the element at `pos` is reachable from the top without crossing a barrier of
  // class `b` above it (the element itself may be one).
  bool in_scope(std::int32_t pos, Barrier b) const {
    return pos >= 0 && entries_.back().nearest[b] <= pos;
  }

  // Pops every entry down to and including position `pos` (none for a negative position,
  // the one of an element that is not open).
  void pop_to(std::int32_t pos) {
    if (pos < 0) return;
    while (static_cast<std::int32_t>(entries_.size()) > pos) {
      const Entry e = entries_.back();
      const auto at = static_cast<std::int32_t>(entries_.size()) - 1;
      names_[e.id].open.pop_back();
      if (names_[e.id].flags & kCollectedHeading) --headings_;
      if (e.has_formatting && e.formatting->pos == at) e.formatting->pos = -1;
      entries_.pop_back();
      if (e.marker) clear_to_last_marker();
    }
  }

  // Closes the element `id` when it is open and in scope of class `b`; returns the elements
  // the scope search examined, from the top down to the element or the nearest barrier.
  std::uint64_t close_in_scope(std::uint32_t id, Barrier b) {
    const std::int32_t at = topmost(id);
    const std::uint64_t examined = walk(std::max(at, nearest(b)));
    if (at >= 0 && in_scope(at, b)) pop_to(at);
    return examined;
  }

  // Closes the topmost of the named elements when it is in scope of class `b` (the same).
  std::uint64_t close_in_scope(std::initializer_list<std::string_view> names, Barrier b) {
    std::int32_t best = -1;
    for (auto n : names) best = std::max(best, topmost(n));
    const std::uint64_t examined = walk(std::max(best, nearest(b)));
    if (best >= 0 && in_scope(best, b)) pop_to(best);
    return examined;
  }

  bool top_is(std::string_view name) {
    if (entries_.empty()) return false;
    return topmost(name) == static_cast<std::int32_t>(entries_.size()) - 1;
  }

 private:
  struct Name {
    std::uint32_t flags;
    std::vector<std::int32_t> open;
    std::vector<FormattingIt> formatting;  // its entries in the list, oldest first
  };
  struct Entry {
    std::uint32_t id;
    std::array<std::int32_t, kBarCount> nearest;
    bool marker = false;
    bool has_formatting = false;
    FormattingIt formatting{};
  };

  void clear_to_last_marker() {
    while (!formatting_.empty()) {
      const auto last = std::prev(formatting_.end());
      if (last->marker) {
        formatting_.erase(last);
        if (generation_sizes_.size() > 1) generation_sizes_.pop_back();
        return;
      }
      erase_formatting(last);
    }
  }

  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<Name> names_;
  std::vector<Entry> entries_;
  std::size_t headings_ = 0;
  std::list<Formatting> formatting_;
  // Per open marker (the first for none): its entries; a marker's generation is its index,
  // reused once it is cleared, since clearing it removes every entry after it.
  std::vector<std::size_t> generation_sizes_{0};
};

class Scanner {
 public:
  explicit Scanner(std::string_view html)
      : s_(html),
        limits_(markup_work_limits(html.size())),
        p_id_(stack_.intern("p")),
        select_id_(stack_.intern("select")),
        template_id_(stack_.intern("template")),
        table_id_(stack_.intern("table")) {}

  detail::MarkupShape run() {
    while (pos_ < s_.size() && !over_limit()) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt != pos_) text(std::min(lt, s_.size()));
      if (lt == std::string_view::npos) break;
      pos_ = lt + 1;
      const char c = pos_ < s_.size() ? s_[pos_] : '\0';
      if (is_alpha(c)) {
        start_tag();
      } else if (c == '/') {
        end_tag();
      } else if (c == '!') {
        markup_declaration();
      } else if (c == '?') {
        skip_past('>');
      } else {
        text_characters(1);  // a "<" that starts no tag is text
      }
    }
    // At the end of the page each open template is closed in turn, and the tree builder
    // then looks down the stack below it for its mode.
    if (!over_limit()) {
      for (const std::int32_t at : stack_.open_positions(template_id_)) shape_.nesting_work += static_cast<std::uint64_t>(at);
    }
    return shape_;
  }

 private:
  bool over_limit() const {
    return shape_.depth > kMaxMarkupDepth || shape_.attributes > kMaxTagAttributes ||
           shape_.nesting_work > limits_.nesting_work || shape_.attribute_work > limits_.attribute_work ||
           shape_.reopened > limits_.reopened || shape_.text_work > limits_.text_work ||
           shape_.headings > kMaxNestedHeadings;
  }

  // Text from here to `end` (or a "<" that starts no tag): in svg and MathML content, in a
  // select and straight inside a table, row group or row it is inserted as it is; elsewhere
  // it first re-creates closed formatting elements, then each of its characters searches the
  // open elements for the last formatting element.
  void text(std::size_t end) {
    if (!text_searches()) return;
    reopen_formatting();
    if (stack_.formatting_search() == 0) return;
    shape_.text_work += code_points(s_.substr(pos_, end - pos_)) * stack_.formatting_search();
  }

  void text_characters(std::uint64_t count) {
    if (!text_searches()) return;
    reopen_formatting();
    shape_.text_work += count * stack_.formatting_search();
  }

  bool text_searches() {
    const std::uint32_t top = stack_.top_flags();
    const bool foreign = (top & kForeignNs) && !(top & (kHtmlPoint | kMathTextPoint));
    return !foreign && !(top & kTableText) && !in_select();
  }

  // Whether the tree builder takes this start tag by the rules of svg and MathML content:
  // the current node is in their namespaces and is no integration point that lets it through
  // (an HTML one, a MathML text one but for mglyph and malignmark, annotation-xml for <svg>).
  bool foreign_start(const std::string& name) const {
    const std::uint32_t top = stack_.top_flags();
    if (!(top & kForeignNs) || (top & kHtmlPoint)) return false;
    if ((top & kMathTextPoint) && name != "mglyph" && name != "malignmark") return false;
    const bool annotation = (top & (kMathNs | kSpecial | kMathTextPoint)) == (kMathNs | kSpecial);
    return !(annotation && name == "svg");
  }

  // The tree builder's select mode: a select is open above every open template.
  bool in_select() {
    const std::int32_t at = stack_.topmost(select_id_);
    return at >= 0 && at > stack_.topmost(template_id_);
  }

  // The characters of UTF-8 text: its bytes other than continuation bytes.
  static std::uint64_t code_points(std::string_view text) {
    return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  }

  void reopen_formatting() {
    const std::size_t below = stack_.depth();
    const std::size_t reopened = stack_.reopen_formatting();
    shape_.reopened += reopened;
    // Each re-created element is inserted at the top of the open elements.
    shape_.nesting_work += static_cast<std::uint64_t>(reopened) * below + reopened * (reopened + 1) / 2;
    note_depth();
  }

  // What the tree builder does first for text and inline elements: re-creates closed
  // formatting elements, then checks whether the last one is open.
  void reconstruct() {
    reopen_formatting();
    shape_.nesting_work += stack_.formatting_search();
  }

  void note_depth() {
    shape_.depth = std::max(shape_.depth, stack_.depth());
    shape_.headings = std::max(shape_.headings, stack_.headings());
  }

  // The tokenizer compares each attribute name with the ones before it on the tag.
  void count_attributes(std::size_t count) {
    shape_.attribute_work += static_cast<std::uint64_t>(count) * count;
  }

  std::string read_name() {
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '/' && s_[pos_] != '>') ++pos_;
    return ascii_lowercase(s_.substr(begin, pos_ - begin));
  }

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  void skip_past(char c) {
    const std::size_t at = s_.find(c, pos_);
    pos_ = at == std::string_view::npos ? s_.size() : at + 1;
  }

  // The attributes of a tag up to its ">"; returns how many there were and whether the tag
  // ended with "/>". At the end of the input the tag is unfinished.
  std::size_t attributes(bool& self_closing) {
    std::size_t count = 0;
    self_closing = false;
    while (true) {
      skip_space();
      if (pos_ >= s_.size()) return count;
      const char c = s_[pos_];
      if (c == '>') {
        ++pos_;
        return count;
      }
      if (c == '/') {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '>') {
          ++pos_;
          self_closing = true;
          return count;
        }
        continue;
      }
      ++pos_;  // the first character of a name may be anything, "=" included
      while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '/' && s_[pos_] != '>' && s_[pos_] != '=') {
        ++pos_;
      }
      ++count;
      if (count > kMaxTagAttributes) return count;
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == '=') {
        ++pos_;
        skip_space();
        if (pos_ >= s_.size()) return count;
        const char q = s_[pos_];
        if (q == '"' || q == '\'') {
          ++pos_;
          skip_past(q);
        } else {
          while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '>') ++pos_;
        }
      }
    }
  }

  // Whether the lower-cased attribute text holds one of the names (a value that holds it
  // counts too: the check errs towards the HTML rules).
  static bool mentions(const std::string& attributes, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return attributes.find(n) != std::string::npos; });
  }

  // The interned name of a foreign element: its namespace (that of the current node) and its
  // name; annotation-xml that holds HTML is an integration point of its own.
  std::string foreign_name(const std::string& name, const std::string& attributes) const {
    std::string out = (stack_.top_flags() & kSvgNs) ? "svg:" : "math:";
    out += name;
    if (name == "annotation-xml" && mentions(attributes, {"text/html", "application/xhtml+xml"})) out += " html";
    return out;
  }

  void start_tag() {
    ++shape_.start_tags;
    std::string name = read_name();
    bool self_closing = false;
    const std::size_t attributes_begin = pos_;
    const std::size_t count = attributes(self_closing);
    if (count > shape_.attributes) shape_.attributes = count;
    count_attributes(count);
    if (count > kMaxTagAttributes) return;
    const std::string_view attribute_text = s_.substr(attributes_begin, pos_ - attributes_begin);

    if (foreign_start(name)) {
      const std::string lowered = ascii_lowercase(attribute_text);
      const std::uint32_t flags = stack_.flags(stack_.intern(std::string(name)));
      const bool breakout = (flags & kBreakout) || (name == "font" && mentions(lowered, {"color", "face", "size"}));
      if (!breakout) {
        // An element of the current node's namespace; "/>" closes it at once.
        const std::uint32_t id = stack_.intern(foreign_name(name, lowered));
        if (!self_closing) push(id);
        return;
      }
      // The foreign elements are closed down to an HTML element or an integration point,
      // and the tag is taken again by the HTML rules.
      do {
        stack_.pop_to(static_cast<std::int32_t>(stack_.depth()) - 1);
      } while ((stack_.top_flags() & kForeignNs) && !(stack_.top_flags() & (kHtmlPoint | kMathTextPoint)));
    }
    html_start(name, attribute_text, self_closing);
  }

  // A start tag by the HTML rules.
  void html_start(const std::string& name, std::string_view attribute_text, bool self_closing) {
    const std::uint32_t id = stack_.intern(std::string(name));
    const std::uint32_t f = stack_.flags(id);
    if (f & kPlainText) {
      // The rest of the page is text inside it.
      text_characters(code_points(s_.substr(pos_)));
      pos_ = s_.size();
      return;
    }
    if (in_select()) {
      if (select_start(name, id)) html_start(name, attribute_text, self_closing);
      return;
    }
    // Rows, cells, captions and column groups outside a table are ignored; inside one, a
    // caption or column closes everything above the table.
    const bool in_table = stack_.topmost(table_id_) > stack_.topmost(template_id_);
    if (((f & kTablePart) || name == "colgroup") && !in_table) return;
    if (in_table && (name == "caption" || name == "colgroup" || name == "col")) {
      const std::int32_t table = stack_.topmost(table_id_);
      shape_.nesting_work += stack_.walk(table);
      stack_.pop_to(table + 1);
      if (name != "col") push(id);
      return;
    }
    const bool reopens = !(f & kSpecial) || (f & kReopens);
    if (name == "svg" || name == "math") {
      reconstruct();
      if (!self_closing) push(stack_.intern(name == "svg" ? "svg:svg" : "math:math"));
      return;
    }
    if (f & kMerged) return;
    if (f & (kVoid | kRawText)) {
      // Void elements re-create formatting elements but do not search for the last one.
      shape_.nesting_work += close_implied(name, f);
      if (reopens && (f & kVoid)) {
        reopen_formatting();
      } else if (reopens) {
        reconstruct();
      }
      if (f & kRawText) skip_raw_text(name);
      return;
    }
    shape_.nesting_work += close_implied(name, f);
    const bool named = (f & kNamedRule) != 0;
    if (named && name == "form" && stack_.topmost(id) >= 0) return;  // a nested form is ignored
    if (f & kFormatting) {
      // A new <a> runs the adoption agency for the one on the list, then takes it off the
      // list (its element, when still open, is left on the stack here: the depth errs
      // high); a new <nobr> does so for one open in scope. Equal entries are searched for.
      if (named && name == "a" && stack_.last_formatting(id)) {
        end_formatting(id);
        if (auto last = stack_.last_formatting(id)) stack_.erase_formatting(*last);
      } else if (named && name == "nobr") {
        const std::int32_t open = stack_.topmost(id);
        shape_.nesting_work += stack_.walk(std::max(open, stack_.nearest(kBarScope)));
        if (open >= 0 && stack_.in_scope(open, kBarScope)) end_formatting(id);
      }
      shape_.nesting_work += stack_.formatting_after_marker();
    }
    if (reopens) reconstruct();
    if (named) insert_implied_table_parts(name);
    push(id);
    if (f & kFormatting) {
      stack_.add_formatting(std::hash<std::string_view>{}(attribute_text) ^ (std::uint64_t{id} << 32));
    }
  }

  // A start tag in the select mode: options and groups open, a select closes the open one,
  // an input closes it and is taken again, scripts and templates are kept, the rest is
  // ignored. Returns whether the tag is to be taken again.
  bool select_start(const std::string& name, std::uint32_t id) {
    if (name == "option" || name == "optgroup") {
      if (stack_.top_is("option")) stack_.pop_to(stack_.topmost("option"));
      if (name == "optgroup" && stack_.top_is("optgroup")) stack_.pop_to(stack_.topmost("optgroup"));
      push(id);
    } else if (name == "select" || name == "input" || name == "keygen" || name == "textarea") {
      close_select();
      return name != "select";
    } else if (name == "script") {
      skip_raw_text(name);
    } else if (name == "template") {
      push(id);
    }
    return false;
  }

  // The open select closes; the tree builder then looks down the stack for its mode.
  void close_select() {
    stack_.pop_to(stack_.topmost(select_id_));
    shape_.nesting_work += stack_.depth();
  }

  void push(std::uint32_t id) {
    stack_.push(id);
    note_depth();
  }

  // The end tag of a formatting element, as the adoption agency treats it; false when the
  // list holds no such element after its last marker.
  bool end_formatting(std::uint32_t id) {
    shape_.nesting_work += stack_.formatting_after_marker();
    const auto entry = stack_.last_formatting(id);
    if (!entry) return false;
    const std::int32_t at = (*entry)->pos;
    if (at < 0) {
      // Closed already: looked for in the whole stack, then only the list entry goes.
      shape_.nesting_work += stack_.depth();
      stack_.erase_formatting(*entry);
      return true;
    }
    // Looked for from the bottom, then in scope from the top.
    shape_.nesting_work += static_cast<std::uint64_t>(at) + 1;
    if (!stack_.in_scope(at, kBarScope)) {
      shape_.nesting_work += stack_.walk(stack_.nearest(kBarScope));  // out of scope: ignored
      return true;
    }
    shape_.nesting_work += stack_.adopt(*entry);
    note_depth();
    return true;
  }

  // A row or cell straight inside a table gets the row group and row the parser adds.
  void insert_implied_table_parts(const std::string& name) {
    const bool cell = name == "td" || name == "th";
    if (!cell && name != "tr") return;
    if (stack_.top_is("table")) push(stack_.intern("tbody"));
    if (cell && (stack_.top_is("tbody") || stack_.top_is("thead") || stack_.top_is("tfoot"))) {
      push(stack_.intern("tr"));
    }
  }

  // End tags a start tag implies, as the tree builder generates them; returns the open
  // elements its scope searches examined.
  std::uint64_t close_implied(const std::string& name, std::uint32_t f) {
    std::uint64_t work = 0;
    if (f & kClosesP) work += stack_.close_in_scope(p_id_, kBarButton);
    if (!(f & (kNamedRule | kHeading))) return work;
    if (name == "li") {
      work += stack_.close_in_scope({"li"}, kBarListItemWalk);
    } else if (name == "dd" || name == "dt") {
      work += stack_.close_in_scope({"dd", "dt"}, kBarListItemWalk);
    } else if (f & kHeading) {
      for (auto h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
        if (stack_.top_is(h)) {
          stack_.pop_to(stack_.topmost(h));
          break;
        }
      }
    } else if (name == "td" || name == "th") {
      work += stack_.close_in_scope({"td", "th"}, kBarTable);
    } else if (name == "tr") {
      work += stack_.close_in_scope({"tr"}, kBarTable);
    } else if (name == "tbody" || name == "thead" || name == "tfoot") {
      work += stack_.close_in_scope({"tbody", "thead", "tfoot"}, kBarTable);
    } else if (name == "option") {
      if (stack_.top_is("option")) stack_.pop_to(stack_.topmost("option"));
    } else if (name == "optgroup") {
      if (stack_.top_is("option")) stack_.pop_to(stack_.topmost("option"));
      if (stack_.top_is("optgroup")) stack_.pop_to(stack_.topmost("optgroup"));
    } else if (name == "button") {
      work += stack_.close_in_scope({"button"}, kBarScope);
    } else if (name == "rb" || name == "rtc") {
      work += stack_.close_in_scope({"rb", "rt", "rtc", "rp"}, kBarScope);
    } else if (name == "rt" || name == "rp") {
      work += stack_.close_in_scope({"rb", "rt", "rp"}, kBarScope);
    }
    return work;
  }

  void end_tag() {
    ++pos_;  // the "/"
    if (pos_ >= s_.size()) return;
    if (s_[pos_] == '>') {
      ++pos_;
      return;
    }
    if (!is_alpha(s_[pos_])) {
      skip_past('>');  // a bogus comment
      return;
    }
    std::string name = read_name();
    bool self_closing = false;
    count_attributes(attributes(self_closing));
    if (stack_.top_flags() & kForeignNs) {
      // In svg and MathML content the tree builder looks down the foreign elements for one of
      // this name; when it meets an HTML element first, the HTML rules take the tag.
      std::int32_t match = std::max(stack_.topmost("svg:" + name), stack_.topmost("math:" + name));
      if (name == "annotation-xml") match = std::max(match, stack_.topmost("math:annotation-xml html"));
      const std::int32_t html_at = stack_.nearest(kBarHtml);
      if (match > html_at) {
        shape_.nesting_work += stack_.walk(match);
        stack_.pop_to(match);
        return;
      }
      shape_.nesting_work += stack_.walk(html_at);
    }
    html_end(std::move(name));
  }

  // An end tag by the HTML rules.
  void html_end(std::string&& name) {
    const std::uint32_t id = stack_.intern(std::move(name));
    const std::uint32_t f = stack_.flags(id);
    if (in_select()) {
      select_end(id);
      return;
    }
    if (f & kMerged) {
      shape_.nesting_work += stack_.depth();  // </body> and </html> look for the body
      return;
    }
    if (f & kFormatting) {
      // Without an entry on the list the parser closes the element only when it is the
      // current node, and otherwise ignores the tag without searching the stack.
      if (!end_formatting(id) && stack_.depth() > 0 && stack_.top_id() == id) {
        stack_.pop_to(static_cast<std::int32_t>(stack_.depth()) - 1);
      }
      return;
    }
    const std::int32_t at = stack_.topmost(id);
    if (f & kSpecial) {
      const Barrier b = (f & (kTableScope | kTablePart)) ? kBarTable : kBarScope;
      shape_.nesting_work += stack_.walk(std::max(at, stack_.nearest(b)));
      if (at >= 0 && stack_.in_scope(at, b)) {
        stack_.pop_to(at);
        // A table, select or template closed: the tree builder looks down the stack for its mode.
        if (f & kResetsMode) shape_.nesting_work += stack_.depth();
      }
      return;
    }
    // Any other end tag: the open elements are searched down to it or to a special element,
    // which makes the parser ignore the tag.
    shape_.nesting_work += stack_.walk(std::max(at, stack_.nearest(kBarSpecial)));
    if (at >= 0 && stack_.in_scope(at, kBarSpecial)) stack_.pop_to(at);
  }

  // An end tag in the select mode: an option, a group or the select closes; a template
  // closes as anywhere; the rest is ignored.
  void select_end(std::uint32_t id) {
    if (id == select_id_) {
      close_select();
    } else if (id == template_id_) {
      // The tree builder looks for an open template; without one the end tag is ignored.
      const std::int32_t at = stack_.topmost(template_id_);
      if (at >= 0) stack_.pop_to(at);
      shape_.nesting_work += stack_.depth();
    } else if (stack_.top_id() == id && (stack_.top_is("option") || stack_.top_is("optgroup"))) {
      stack_.pop_to(stack_.topmost(id));
    }
  }

  void markup_declaration() {
    if (s_.compare(pos_, 3, "!--") == 0) {
      pos_ += 3;
      // "<!-->" and "<!--->" end at once; otherwise at "-->" or "--!>".
      if (pos_ < s_.size() && s_[pos_] == '>') {
        ++pos_;
        return;
      }
      if (s_.compare(pos_, 2, "->") == 0) {
        pos_ += 2;
        return;
      }
      while (true) {
        const std::size_t dash = s_.find("--", pos_);
        if (dash == std::string_view::npos) {
          pos_ = s_.size();
          return;
        }
        if (s_.compare(dash + 2, 1, ">") == 0) {
          pos_ = dash + 3;
          return;
        }
        if (s_.compare(dash + 2, 2, "!>") == 0) {
          pos_ = dash + 4;
          return;
        }
        pos_ = dash + 1;
      }
    }
    skip_past('>');  // DOCTYPE and other declarations
  }

  // Moves to the "<" of the end tag that closes a raw-text element (or the end).
  void skip_raw_text(const std::string& name) {
    while (true) {
      const std::size_t lt = s_.find("</", pos_);
      if (lt == std::string_view::npos) {
        pos_ = s_.size();
        return;
      }
      const std::size_t after = lt + 2 + name.size();
      if (after <= s_.size() && ascii_iequals(s_.substr(lt + 2, name.size()), name) &&
          (after == s_.size() || is_space(s_[after]) || s_[after] == '/' || s_[after] == '>')) {
        pos_ = lt;
        return;
      }
      pos_ = lt + 2;
    }
  }

  std::string_view s_;
  const MarkupWorkLimits limits_;
  std::size_t pos_ = 0;
  OpenElements stack_;
  std::uint32_t p_id_;  // closed by many start tags
  std::uint32_t select_id_;
  std::uint32_t template_id_;
  std::uint32_t table_id_;
  detail::MarkupShape shape_;
};

}  // namespace

namespace detail {

MarkupShape measure_markup(std::string_view html) { return Scanner(html).run(); }

}  // namespace detail

MarkupWorkLimits markup_work_limits(std::size_t bytes) {
  const std::uint64_t n = bytes;
  return MarkupWorkLimits{std::max(kNestingWorkFloor, n * kNestingWorkPerByte),
                          std::max(kAttributeWorkFloor, n * kAttributeWorkPerByte),
                          std::max(kReopenedElementsFloor, n / kBytesPerReopenedElement),
                          std::max(kTextWorkFloor, n * kTextWorkPerByte)};
}

std::optional<std::string_view> markup_refusal(std::string_view html) {
  return markup_refusal(detail::measure_markup(html), html.size());
}

std::optional<std::string_view> markup_refusal(const detail::MarkupShape& shape, std::size_t bytes) {
  const MarkupWorkLimits limits = markup_work_limits(bytes);
  if (shape.attributes > kMaxTagAttributes || shape.attribute_work > limits.attribute_work) {
    return kMarkupTooManyAttributes;
  }
  if (shape.depth > kMaxMarkupDepth || shape.nesting_work > limits.nesting_work ||
      shape.reopened > limits.reopened || shape.text_work > limits.text_work ||
      shape.headings > kMaxNestedHeadings) {
    return kMarkupTooDeep;
  }
  return std::nullopt;
}

}  // namespace palvin::html
