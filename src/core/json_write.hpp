// Compact JSON writer: keys in the order written, the system's float format, UTF-8 output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvin {

// A 32-bit float as the shortest digits that read back to the same value: plain decimal
// from 1e-6 up to below 1e13 (an integral value keeps ".0"), exponent form with a signed
// exponent otherwise ("1e+20", "1.5e-7"), "null" when not finite.
std::string format_f32(float v);
// The same rule for a 64-bit float.
std::string format_f64(double v);
// A JSON string literal (with quotes); invalid UTF-8 is replaced by U+FFFD.
std::string json_quote(std::string_view s);
void append_json_quoted(std::string& out, std::string_view s);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& int64(std::int64_t v);
  JsonWriter& uint64(std::uint64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  JsonWriter& f32(float v);
  JsonWriter& f64(double v);
  // Inserts an already serialised JSON value as it stands.
  JsonWriter& raw(std::string_view json);

  JsonWriter& opt_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
  JsonWriter& opt_int64(const std::optional<std::int64_t>& v) { return v ? int64(*v) : null(); }
  JsonWriter& opt_uint64(const std::optional<std::uint64_t>& v) { return v ? uint64(*v) : null(); }
  JsonWriter& opt_f32(const std::optional<float>& v) { return v ? f32(*v) : null(); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

}  // namespace palvin
