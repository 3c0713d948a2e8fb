// An answer body read as one JSON value, as the lookup reads resolver, bootstrap and RDAP
// answers: white space around the value is allowed, a repeated key keeps its last value.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_read.hpp"

namespace palvin::domain {

inline std::optional<json::Json> parse_json_body(std::string_view body) {
  json::Json v = json::Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false,
                                   /*ignore_comments=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace palvin::domain
