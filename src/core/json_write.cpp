// Compact JSON writer and the float format.
#include "core/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace palvin {
namespace {

// Formats a finite, non-zero value from its shortest scientific digits.
template <class F>
std::string format_float(F v) {
  // A value with no finite form has no JSON number, so it becomes null. Zero is answered here so
  // that negative zero keeps its sign and the digit work below never sees a mantissa of all zeros.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // With a format and no precision, to_chars gives the shortest digits that read back to the same
  // value; 1234.5 gives "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  // Dropping the point leaves the bare significant digits; "1.2345" becomes "12345" with exp 3.
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The notation follows the shortest decimal form: plain from 1e-6 up to below 1e13.
  std::string out = neg ? "-" : "";
  // Worked cases: 1234.5 gives point 4, so "1234.5"; 100 gives digits "1" and point 3, so "100.0";
  // 0.00015 gives digits "15" and point -3, so "0.00015".
  if (exp >= -6 && exp <= 12) {
    // Plain decimal: the point stands after exp+1 digits.
    int point = exp + 1;
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
  } else {
    // One digit before the point, and the point only when more digits follow: 1e20 gives "1e+20"
    // and 1.5e-7 gives "1.5e-7".
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(exp < 0 ? -exp : exp);
  }
  return out;
}

}  // namespace

std::string format_f32(float v) { return format_float(v); }
std::string format_f64(double v) { return format_float(v); }

void append_json_quoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Validate one UTF-8 sequence; copy it or write U+FFFD for each bad byte.
    size_t len = 0;
    uint32_t cp = 0;
    // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes leave len at 0, so they
    // count as bad.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    // A sequence cut short by the end of the text is bad.
    bool good = len > 0 && i + len <= n;
    for (size_t k = 1; good && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) good = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (good) {
      // Refuses overlong three- and four-byte forms, surrogate code points and anything above
      // U+10FFFF.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        good = false;
    }
    if (good) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

std::string json_quote(std::string_view s) {
  std::string out;
  append_json_quoted(out, s);
  return out;
}

// A value that follows a key goes straight after the colon. Otherwise a comma goes before each
// element but the first of the innermost open container. At the top level no separator is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
// Keys pass through before_value, so they get the commas; after_key_ then keeps the next value
// from taking one. For example begin_object, key("a"), int64(1), key("b") writes {"a":1,"b":
JsonWriter& JsonWriter::key(std::string_view k) {
  before_value();
  append_json_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view s) {
  before_value();
  append_json_quoted(out_, s);
  return *this;
}
JsonWriter& JsonWriter::int64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
JsonWriter& JsonWriter::uint64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::f32(float v) {
  before_value();
  out_ += format_f32(v);
  return *this;
}
JsonWriter& JsonWriter::f64(double v) {
  before_value();
  out_ += format_f64(v);
  return *this;
}
// The text is not checked, but separators are still placed around it like any other value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace palvin
