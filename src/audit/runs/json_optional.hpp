// Writing optional values of the audit records: the value's own form, or null.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/json_write.hpp"

namespace palvin::audit {

// Writes `v` with `write(w, *v)`, or null when it is absent.
template <class T, class F>
void write_optional(JsonWriter& w, const std::optional<T>& v, F write) {
  if (v) {
    write(w, *v);
  } else {
    w.null();
  }
}

// An optional integer of any width as a JSON integer, or null.
template <class T>
void write_optional_integer(JsonWriter& w, const std::optional<T>& v) {
  static_assert(std::is_integral_v<T>);
  write_optional(w, v, [](JsonWriter& out, T x) {
    if constexpr (std::is_signed_v<T>) {
      out.int64(x);
    } else {
      out.uint64(x);
    }
  });
}

}  // namespace palvin::audit
