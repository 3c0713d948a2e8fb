// Parsing with gumbo, iterative tree walks and the selector subset with HTML's matching
// rules for names and attribute values.
#include "html/document.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "core/byte_order_mark.hpp"
#include "core/text.hpp"
#include "html/parse_memory.hpp"

namespace palvin::html {

namespace {

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
      return &node->v.element.children;
    default:
      return nullptr;  // template contents and leaf nodes
  }
}

bool is_text_node(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

bool is_element_node(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The attributes whose values HTML matches ignoring ASCII case in selectors, sorted.
constexpr std::array<std::string_view, 46> kCaseInsensitiveAttributes = {
    "accept",   "accept-charset", "align",    "alink",    "axis",     "bgcolor",
    "charset",  "checked",        "clear",    "codetype", "color",    "compact",
    "declare",  "defer",          "dir",      "direction", "disabled", "enctype",
    "face",     "frame",          "hreflang", "http-equiv", "lang",   "language",
    "link",     "media",          "method",   "multiple", "nohref",   "noresize",
    "noshade",  "nowrap",         "readonly", "rel",      "rev",      "rules",
    "scope",    "scrolling",      "selected", "shape",    "target",   "text",
    "type",     "valign",         "valuetype", "vlink"};

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : s_(text) {}

  std::optional<std::vector<SimpleSelector>> parse() {
    std::vector<SimpleSelector> out;
    skip_space();
    while (true) {
      auto compound = parse_compound();
      if (!compound) return std::nullopt;
      out.push_back(std::move(*compound));
      skip_space();
      if (at_end()) return out;
      if (s_[i_] != ',') return std::nullopt;
      ++i_;
      skip_space();
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && is_css_space(s_[i_])) ++i_;
  }
  std::string ident() {
    const std::size_t start = i_;
    while (!at_end() && is_ident_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<SimpleSelector> parse_compound() {
    SimpleSelector sel;
    bool any_part = false;
    if (!at_end() && s_[i_] == '*') {
      ++i_;
      any_part = true;
    } else if (!at_end() && is_ident_char(s_[i_])) {
      sel.type = ascii_lowercase(ident());
      sel.tag = gumbo_tag_enum(sel.type.c_str());
      any_part = true;
    }
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '#') {
        ++i_;
        std::string id = ident();
        if (id.empty() || sel.id) return std::nullopt;
        sel.id = std::move(id);
      } else if (c == '[') {
        ++i_;
        skip_space();
        SimpleSelector::Attribute attr;
        attr.name = ascii_lowercase(ident());
        if (attr.name.empty()) return std::nullopt;
        skip_space();
        if (at_end()) return std::nullopt;
        if (s_[i_] == '=') {
          ++i_;
          skip_space();
          if (at_end()) return std::nullopt;
          if (s_[i_] == '\'' || s_[i_] == '"') {
            const char quote = s_[i_++];
            const std::size_t end = s_.find(quote, i_);
            if (end == std::string_view::npos) return std::nullopt;
            const std::string_view value = s_.substr(i_, end - i_);
            if (value.find('\\') != std::string_view::npos) return std::nullopt;
            attr.value = std::string(value);
            i_ = end + 1;
          } else {
            std::string value = ident();
            if (value.empty()) return std::nullopt;
            attr.value = std::move(value);
          }
          skip_space();
        }
        if (at_end() || s_[i_] != ']') return std::nullopt;
        ++i_;
        sel.attributes.push_back(std::move(attr));
      } else {
        break;
      }
      any_part = true;
    }
    if (!any_part) return std::nullopt;
    return sel;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool type_matches(const SimpleSelector& sel, const Element& el) {
  if (sel.type.empty()) return true;
  if (sel.tag != GUMBO_TAG_UNKNOWN) return el.tag() == sel.tag;
  return el.tag() == GUMBO_TAG_UNKNOWN && ascii_iequals(el.tag_name(), sel.type);
}

}  // namespace

// --- Element -------------------------------------------------------------------------------

std::string_view Element::tag_name() const {
  const GumboElement& e = node_->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

std::optional<std::string_view> Element::attr(std::string_view name) const {
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == a->name) {
      return std::string_view(a->value);
    }
  }
  return std::nullopt;
}

void Element::for_each_text(const std::function<void(std::string_view)>& fn) const {
  walk(node_, TreeVisitor{nullptr, nullptr, fn});
}

std::string Element::text() const {
  std::string out;
  for_each_text([&](std::string_view t) { out.append(t); });
  return out;
}

// --- Selector ------------------------------------------------------------------------------

bool attribute_value_ignores_case(std::string_view name) {
  return std::binary_search(kCaseInsensitiveAttributes.begin(), kCaseInsensitiveAttributes.end(),
                            name);
}

std::optional<Selector> Selector::parse(std::string_view text) {
  auto alternatives = SelectorParser(text).parse();
  if (!alternatives) return std::nullopt;
  Selector s;
  s.alternatives_ = std::move(*alternatives);
  return s;
}

bool Selector::matches(const Element& element, bool quirks) const {
  for (const auto& sel : alternatives_) {
    if (!type_matches(sel, element)) continue;
    if (sel.id) {
      const auto id = element.attr("id");
      if (!id || !(quirks ? ascii_iequals(*id, *sel.id) : *id == *sel.id)) continue;
    }
    bool ok = true;
    for (const auto& a : sel.attributes) {
      const auto value = element.attr(a.name);
      if (!value) {
        ok = false;
        break;
      }
      if (!a.value) continue;
      const bool fold = element.is_html() && attribute_value_ignores_case(a.name);
      if (!(fold ? ascii_iequals(*value, *a.value) : *value == *a.value)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

// --- Document ------------------------------------------------------------------------------

struct Document::Output {
  // Every block of the tree is in `memory`, which frees it whole: the tree is not walked to
  // be destroyed.
  ParseMemory memory;
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
};

namespace {

struct GumboCall {
  const GumboOptions* options;
  std::string_view html;
  GumboOutput* output;
};

void call_gumbo(void* arg) {
  auto* call = static_cast<GumboCall*>(arg);
  call->output = gumbo_parse_with_options(call->options, call->html.data(), call->html.size());
}

}  // namespace

std::variant<Document, ParseStop> Document::parse(std::string_view html, const ParseBounds& bounds) {
  Document doc;
  doc.output_ = std::make_unique<Output>();
  GumboOptions& options = doc.output_->options;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::release;
  options.userdata = &doc.output_->memory;
  // Parse errors are of no use here, and recording them copies the open-element stack for
  // each one, which grows without bound on deeply nested markup.
  options.max_errors = 0;
  // A leading byte-order mark is no part of the text: read as U+FEFF before the doctype, it
  // would put the page in quirks mode and its head's elements in the body.
  GumboCall call{&options, without_byte_order_mark(html), nullptr};
  if (auto stop = run_watched(bounds, doc.output_->memory, &call_gumbo, &call)) return *stop;
  doc.output_->output = call.output;
  return doc;
}

Document Document::parse(std::string_view html) { return std::get<Document>(parse(html, ParseBounds{})); }

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const GumboNode* Document::document_node() const { return output_->output->document; }

bool Document::quirks() const {
  return output_->output->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
}

void Document::for_each_element(const std::function<bool(const Element&)>& fn) const {
  bool stopped = false;
  walk(document_node(), TreeVisitor{[&](const Element& el) {
                                      if (stopped) return false;
                                      if (!fn(el)) stopped = true;
                                      return !stopped;
                                    },
                                    nullptr, nullptr});
}

void Document::for_each_match(const Selector& selector,
                              const std::function<bool(const Element&)>& fn) const {
  const bool q = quirks();
  for_each_element([&](const Element& el) { return !selector.matches(el, q) || fn(el); });
}

std::optional<Element> Document::first_match(const Selector& selector) const {
  std::optional<Element> found;
  for_each_match(selector, [&](const Element& el) {
    found = el;
    return false;
  });
  return found;
}

// --- walk ----------------------------------------------------------------------------------

void walk(const GumboNode* root, const TreeVisitor& visitor) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack;

  // Handles one node; pushes it when its children are to be visited.
  const auto visit = [&](const GumboNode* node) {
    if (is_text_node(node)) {
      if (visitor.text) visitor.text(node->v.text.text);
      return;
    }
    if (node->type == GUMBO_NODE_DOCUMENT) {
      stack.push_back({node, 0});
      return;
    }
    if (!is_element_node(node)) return;  // comments
    const Element el(node);
    const bool descend = !visitor.enter || visitor.enter(el);
    if (descend && children_of(node) != nullptr) {
      stack.push_back({node, 0});
    } else if (visitor.leave) {
      visitor.leave(el);
    }
  };

  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* children = children_of(top.node);
    if (top.next < children->length) {
      const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
      visit(child);  // may grow the stack: `top` is not used after this
      continue;
    }
    const GumboNode* done = top.node;
    stack.pop_back();
    if (done->type != GUMBO_NODE_DOCUMENT && visitor.leave) visitor.leave(Element(done));
  }
}

}  // namespace palvin::html
