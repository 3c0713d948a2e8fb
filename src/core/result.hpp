// Result<T>: a value or an AppError, the return type of every fallible operation.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "core/app_error.hpp"

namespace palvin {

// Holds either a T at variant index 0 or an AppError at index 1. The accessors use std::get, so
// calling value() on an error, or error() on a value, throws std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit so that a function returning Result<T> can simply `return
  // value;` or `return error;`.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // This rvalue overload moves the value out of the variant, and PALVIN_TRY relies on it to avoid
  // a copy.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

// For void, an empty optional means success. error() dereferences err_, so callers must check ok()
// before calling it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : err_(std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& { return *err_; }
  AppError&& error() && { return std::move(*err_); }

 private:
  std::optional<AppError> err_;
};

using Status = Result<void>;

}  // namespace palvin

// Propagates the error of a Result-returning expression; otherwise yields nothing.
#define PALVIN_TRY_STATUS(expr)                    \
  do {                                             \
    auto palvin_try_r_ = (expr);                   \
    if (!palvin_try_r_.ok()) return std::move(palvin_try_r_).error(); \
  } while (0)

// The two-step paste lets __LINE__ expand to its number first, giving for example palvin_try_v_42;
// pasting directly would join the literal token __LINE__.
#define PALVIN_CONCAT_INNER(a, b) a##b
#define PALVIN_CONCAT(a, b) PALVIN_CONCAT_INNER(a, b)
// Declares `lhs` from the value of a Result-returning expression, or returns its error.
#define PALVIN_TRY(lhs, expr) PALVIN_TRY_IMPL(PALVIN_CONCAT(palvin_try_v_, __LINE__), lhs, expr)
// There is no do/while wrapper because `lhs` (for example `auto x`) must stay declared in the
// caller's scope. The per-line temporary lets several PALVIN_TRY uses on separate lines coexist.
#define PALVIN_TRY_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
