// A parsed HTML5 document (gumbo) with the small CSS selector subset the application uses:
// type selectors, "#id", "[attr]", "[attr='value']", compounds of these and comma lists.
// Matching follows the selector rules for HTML documents: element and attribute names in
// lower case; the values of the attributes HTML lists as case-insensitive (http-equiv,
// rel, type, charset, lang, ...) compare ignoring ASCII case, others (name, property, id
// outside quirks mode) exactly. Contents of <template> elements are not part of the tree
// that selectors and text walks see.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gumbo.h>

#include "html/parse_watch.hpp"

namespace palvin::html {

// A read-only view of one element of a Document; valid while the Document lives.
class Element {
 public:
  explicit Element(const GumboNode* node) : node_(node) {}

  // The tag name: lower case for known tags ("div", "h1"), as written for unknown ones.
  std::string_view tag_name() const;
  GumboTag tag() const { return node_->v.element.tag; }
  bool is_html() const { return node_->v.element.tag_namespace == GUMBO_NAMESPACE_HTML; }
  // The value of the attribute `name` (without namespace), or nothing when absent.
  std::optional<std::string_view> attr(std::string_view name) const;
  // Calls `fn` with every text node below the element, in document order.
  void for_each_text(const std::function<void(std::string_view)>& fn) const;
  // The concatenation of every text node below the element, nothing in between.
  std::string text() const;

  const GumboNode* node() const { return node_; }

 private:
  const GumboNode* node_;
};

// One compound selector: an optional type, an optional id and attribute conditions.
struct SimpleSelector {
  struct Attribute {
    std::string name;
    std::optional<std::string> value;  // [name] when absent, [name='value'] otherwise
  };
  std::string type;  // empty: any element
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // `type` as a known tag, when it is one
  std::optional<std::string> id;
  std::vector<Attribute> attributes;
};

// A comma list of compound selectors.
class Selector {
 public:
  // Parses the supported subset; nothing when the text is outside it.
  static std::optional<Selector> parse(std::string_view text);

  // Whether `element` matches one of the alternatives. `quirks`: the document is in quirks
  // mode, where ids compare ignoring ASCII case.
  bool matches(const Element& element, bool quirks = false) const;

  const std::vector<SimpleSelector>& alternatives() const { return alternatives_; }

 private:
  std::vector<SimpleSelector> alternatives_;
};

// Whether HTML compares the values of the attribute `name` ignoring ASCII case.
bool attribute_value_ignores_case(std::string_view name);

class Document {
 public:
  // Parses the whole text as an HTML5 document (one leading UTF-8 byte-order mark left out, as
  // browsers do); broken markup is repaired, never refused.
  static Document parse(std::string_view html);
  // The same under `bounds`: why the parse was given up, when it was (nothing of it is kept).
  static std::variant<Document, ParseStop> parse(std::string_view html, const ParseBounds& bounds);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const GumboNode* document_node() const;
  bool quirks() const;

  // Calls `fn` with every element in document order (template contents skipped); `fn`
  // returns false to stop.
  void for_each_element(const std::function<bool(const Element&)>& fn) const;
  // Every element matching `selector`, in document order; `fn` returns false to stop.
  void for_each_match(const Selector& selector,
                      const std::function<bool(const Element&)>& fn) const;
  std::optional<Element> first_match(const Selector& selector) const;

 private:
  Document() = default;
  struct Output;
  std::unique_ptr<Output> output_;
};

// Visits the tree below `root` in document order without recursion, skipping template
// contents: `enter` for each element (return false to skip its children), `leave` after its
// children, `text` for each text node (text, white space and CDATA nodes).
struct TreeVisitor {
  std::function<bool(const Element&)> enter;
  std::function<void(const Element&)> leave;
  std::function<void(std::string_view)> text;
};
void walk(const GumboNode* root, const TreeVisitor& visitor);

}  // namespace palvin::html
