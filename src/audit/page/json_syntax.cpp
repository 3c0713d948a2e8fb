// Iterative JSON syntax check: one pass, a byte stack of open containers, no tokens built.
#include "audit/page/json_syntax.hpp"

#include <cstdint>
#include <vector>

namespace palvin::audit {
namespace {

// The checker is single-use: run() advances i_ over s_ and consumes the stack, so each text needs
// a fresh Checker.
class Checker {
 public:
  explicit Checker(std::string_view t) : s_(t) {}

  // If the first value is a scalar the stack stays empty, and the loop only checks that white
  // space alone remains. Trace of "[1, 2]": the bracket is pushed and 1 is read; the comma leads
  // to 2; "]" pops; then the stack is empty with i_ at the end, giving true.
  bool run() {
    skip_ws();
    if (!value_start()) return false;
    // After each complete value: close containers or move to the next member.
    for (;;) {
      skip_ws();
      // Text after a complete top-level value, such as "1 2", fails here.
      if (stack_.empty()) return i_ == s_.size();
      char open = stack_.back();
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_ws();
        // After a comma inside an object a key must come first. A trailing comma, as in "[1,]",
        // fails because value_start then meets "]".
        if (open == '{' && !member_key()) return false;
        if (!value_start()) return false;
      } else if ((open == '[' && c == ']') || (open == '{' && c == '}')) {
        ++i_;
        stack_.pop_back();
      } else {
        return false;
      }
    }
  }

 private:
  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // `"key"` then `:` inside an object.
  bool member_key() {
    if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    skip_ws();
    return true;
  }

  // Reads a scalar in full, or opens a container (and reads its first key, or closes it
  // at once when it is empty).
  bool value_start() {
    for (;;) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      switch (c) {
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '[':
        case '{': {
          ++i_;
          skip_ws();
          char close = c == '[' ? ']' : '}';
          if (i_ < s_.size() && s_[i_] == close) {
            ++i_;
            return true;
          }
          // Only non-empty containers are pushed, so each stack byte waits for its matching close
          // in run().
          stack_.push_back(c);
          if (c == '{' && !member_key()) return false;
          // Looping rather than recursing lets "[[[1]]]" push three bytes and read 1 without
          // deepening the call stack.
          continue;  // the first element's value
        }
        default:
          if (c == '-' || (c >= '0' && c <= '9')) return number();
          return false;
      }
    }
  }

  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool number() {
    if (s_[i_] == '-') ++i_;
    if (!digit()) return false;
    // A leading zero ends the integer part, so "01" reads "0" and leaves "1", which run() rejects.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    return true;
  }

  int hex4() {
    // Callers only reach this with i_ at most s_.size(), so the subtraction cannot wrap. Short or
    // non-hex input gives -1, which both callers treat as failure.
    if (s_.size() - i_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    i_ += 4;
    return v;
  }

  // One well-formed UTF-8 sequence of 2 to 4 bytes starting at i_.
  bool utf8_sequence() {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s_[i_ + k]); };
    std::uint8_t b0 = byte(0);
    std::size_t len;
    // The second-byte ranges refuse overlong forms and values above U+10FFFF: E0 needs A0..BF, F0
    // needs 90..BF and F4 allows only 80..8F. The lead-byte ranges refuse C0, C1 and F5..FF.
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off by the end
    // of the text fails instead of reading past it.
    if (s_.size() - i_ < len) return false;
    if (byte(1) < lo || byte(1) > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (byte(k) < 0x80 || byte(k) > 0xBF) return false;
    i_ += len;
    return true;
  }

  bool string() {
    ++i_;  // opening quote
    while (i_ < s_.size()) {
      auto c = static_cast<std::uint8_t>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw bytes below 0x20, tab and line feed included, must be escaped.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      ++i_;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          int v = hex4();
          if (v < 0) return false;
          if (v >= 0xDC00 && v <= 0xDFFF) return false;  // a trailing surrogate alone
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (!literal("\\u")) return false;
            int w = hex4();
            if (w < 0xDC00 || w > 0xDFFF) return false;
          }
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<char> stack_;
};

}  // namespace

bool is_json_text(std::string_view text) { return Checker(text).run(); }

}  // namespace palvin::audit
