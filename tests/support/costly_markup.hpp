// Markup that the shape check lets through but that costs the parser several times an
// ordinary page of its size (a shape found by bench_shape_search): seconds of parser work,
// so a test can see a parse stopped by its CPU limit or a cancel without timing anything.
#pragma once

#include <string>

namespace palvin::testing {

inline std::string costly_markup() {
  std::string html = "<!DOCTYPE html><html><head></head><body><a href=\"https://site.test/\">x</a>";
  for (int i = 0; i < 1'000; ++i) html += "<svg><foreignObject>";
  for (int i = 0; i < 40; ++i) html += "<mrow><svg></mglyph><text><br>";
  while (html.size() < 2'400'000) html += "</text><br>";
  return html;
}

}  // namespace palvin::testing
