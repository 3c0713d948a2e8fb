// Reading command arguments with the command layer's refusal texts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json_read.hpp"

namespace palvin {

// A refused argument; its message is the plain-text rejection of the call.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  // `args` is nullptr when the call carried no JSON object.
  Args(std::string_view command, const json::Json* args) : command_(command), args_(args) {}

  // A required argument read by `reader` (a json reader that throws json::ReadError).
  template <class F>
  auto required(std::string_view key, F reader) -> decltype(reader(std::declval<const json::Json&>())) {
    const json::Json& v = lookup(key, /*required=*/true);
    try {
      return reader(v);
    } catch (const json::ReadError& e) {
      throw ArgError(message(key, e.what()));
    }
  }

  // An optional argument: absent or null gives nullopt.
  template <class F>
  auto optional(std::string_view key, F reader)
      -> std::optional<decltype(reader(std::declval<const json::Json&>()))> {
    const json::Json& v = lookup(key, /*required=*/false);
    if (v.is_null()) return std::nullopt;
    try {
      return reader(v);
    } catch (const json::ReadError& e) {
      throw ArgError(message(key, e.what()));
    }
  }

  std::string message(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
  }

 private:
  const json::Json& lookup(std::string_view key, bool required) const;

  std::string_view command_;
  const json::Json* args_;
};

}  // namespace palvin
