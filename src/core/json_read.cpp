// Strict JSON readers with exact refusal texts.
#include "core/json_read.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_write.hpp"

namespace palvin::json {
namespace {

std::string strip_exception_prefix(std::string msg) {
  // nlohmann prefixes "[json.exception.parse_error.101] parse error at ..."; keep the rest.
  if (!msg.empty() && msg[0] == '[') {
    auto close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  return msg;
}

// Accepts every event: used to learn whether the text starts with one complete value.
struct AcceptAll {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// A complete value followed by more text is reported as "trailing characters at line L,
// column C", the position being the one the parser names for the first trailing token.
std::string name_trailing_characters(std::string_view text, std::string msg) {
  AcceptAll sax;
  const bool value_then_more =
      Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/false);
  if (!value_then_more) return msg;
  unsigned line = 0;
  unsigned column = 0;
  if (std::sscanf(msg.c_str(), "parse error at line %u, column %u", &line, &column) != 2) return msg;
  return fmt::format("trailing characters at line {}, column {}", line, column);
}

// The parser reads a NUL byte as the end of the text, so a value followed by a NUL and more
// text would read as that value alone. Inside a value a NUL is already refused (a string
// cannot hold one, and anywhere else the value ends early); after a complete value it is
// the first trailing character. Its position is given as the parser gives positions: lines
// counted by line feeds, the column of the character counted from 1.
std::string trailing_nul(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return fmt::format("trailing characters at line {}, column {}", line, column);
}

// Builds the value from the parser's events, inserting each member as its key arrives: the
// object's own insertion tells a repeated key in the same lookup, so a document costs time
// in proportion to its size however many keys one object holds. The first repeated key in
// reading order is kept for the refusal; a syntax error anywhere is reported instead.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(Json::number_integer_t n) { return value(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return value(n); }
  bool number_float(Json::number_float_t n, const std::string&) { return value(n); }
  bool string(std::string& s) { return value(std::move(s)); }
  bool binary(Json::binary_t& b) { return value(std::move(b)); }
  bool start_object(std::size_t) {
    open_.push_back(place(Json::value_t::object));
    return true;
  }
  bool key(std::string& k) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.emplace(std::move(k), nullptr);
    if (!inserted && !duplicate_) duplicate_ = it->first;
    member_ = &it->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(Json::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class V>
  bool value(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  // Puts a value where the parser is: the root, the next element of an array, or the
  // member whose key came last.
  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* parent = open_.back();
    if (parent->is_array()) {
      auto& elements = parent->get_ref<Json::array_t&>();
      elements.emplace_back(std::forward<V>(v));
      return &elements.back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::optional<std::string> duplicate_;
  std::optional<std::string> error_;
};

}  // namespace

Result<Json> parse_document(std::string_view text, std::string* error_out) {
  const auto fail = [&](std::string msg) -> Result<Json> {
    if (error_out) *error_out = msg;
    return AppError::database(msg);
  };
  try {
    Json v;
    StrictBuilder builder(v);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) {
      return fail(name_trailing_characters(text, strip_exception_prefix(builder.error().value_or("parse error"))));
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) return fail(trailing_nul(text, nul));
    if (builder.duplicate()) return fail(fmt::format("duplicate field `{}`", *builder.duplicate()));
    return v;
  } catch (const Json::exception& e) {
    return fail(name_trailing_characters(text, strip_exception_prefix(e.what())));
  }
}

Json parse_or_throw(std::string_view text) {
  std::string err;
  auto r = parse_document(text, &err);
  if (!r.ok()) throw ReadError(err);
  return std::move(r).value();
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", json_quote(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const Json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

const Json& field(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw ReadError(fmt::format("missing field `{}`", key));
  return *it;
}

const Json* optional_field(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& expect_object(const Json& v, std::string_view what) {
  if (!v.is_object()) invalid_type(v, what);
  return v;
}

namespace {

template <class T>
T read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max())
      throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
      throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    return static_cast<T>(i);
  }
  invalid_type(v, name);
}

}  // namespace

std::int64_t read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw ReadError(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  invalid_type(v, "i64");
}

std::uint32_t read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint64_t read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
std::uint16_t read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::uint8_t read_u8(const Json& v) { return read_unsigned<std::uint8_t>(v, "u8"); }

bool read_bool(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string read_string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

float read_f32(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
  return static_cast<float>(v.get<double>());
}

double read_f64(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

size_t read_enum(const Json& v, std::initializer_list<std::string_view> names) {
  if (!v.is_string()) invalid_type(v, "variant identifier");
  const auto& s = v.get_ref<const std::string&>();
  size_t i = 0;
  for (auto n : names) {
    if (n == s) return i;
    ++i;
  }
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", *names.begin());
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", *names.begin(), *(names.begin() + 1));
  } else {
    expected = "one of ";
    bool first = true;
    for (auto n : names) {
      if (!first) expected += ", ";
      expected += fmt::format("`{}`", n);
      first = false;
    }
  }
  throw ReadError(fmt::format("unknown variant `{}`, expected {}", s, expected));
}

}  // namespace palvin::json
