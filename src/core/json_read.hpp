// Strict typed JSON readers whose refusals read like "missing field `x`" or
// "invalid type: string \"a\", expected u32".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace palvin::json {

using Json = nlohmann::json;

// Thrown by the readers below; callers turn it into their own error at the boundary.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses one JSON text: white space around the value is allowed, trailing text (a NUL byte
// included) and duplicate keys in an object are refused. The message names the line and
// column.
Result<Json> parse_document(std::string_view text, std::string* error_out = nullptr);
// The same, reporting a failure as ReadError.
Json parse_or_throw(std::string_view text);

// How an unexpected value is described: `string "x"`, "integer `5`", "map", ...
std::string describe(const Json& v);
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);

// Record access: the member `key` of an object, or ReadError "missing field `key`".
const Json& field(const Json& obj, std::string_view key);
// The member, or nullptr when absent or null.
const Json* optional_field(const Json& obj, std::string_view key);
// Requires an object; `what` is the expectation ("struct Settings").
const Json& expect_object(const Json& v, std::string_view what);

std::int64_t read_i64(const Json& v);
std::uint32_t read_u32(const Json& v);
std::uint64_t read_u64(const Json& v);
std::uint16_t read_u16(const Json& v);
std::uint8_t read_u8(const Json& v);
bool read_bool(const Json& v);
std::string read_string(const Json& v);
// Any JSON number narrowed to the nearest 32-bit float.
float read_f32(const Json& v);
double read_f64(const Json& v);
// A unit variant by exact name; returns its index in `names`.
size_t read_enum(const Json& v, std::initializer_list<std::string_view> names);

}  // namespace palvin::json
