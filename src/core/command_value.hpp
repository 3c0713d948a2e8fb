// What a command body produces: its value as JSON text, or an AppError.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace palvin {

using CommandValue = Result<std::string>;

// A body whose success value is nothing resolves with JSON null.
inline CommandValue unit_result(Status s) {
  if (!s.ok()) return std::move(s).error();
  return std::string("null");
}

// A body whose success value is a new row id resolves with the id as a JSON integer.
inline CommandValue id_result(Result<std::int64_t> r) {
  if (!r.ok()) return std::move(r).error();
  return std::to_string(*r);
}

}  // namespace palvin
