// The UTF-8 byte-order mark that some pages and text files begin with.
#pragma once

#include <string_view>

namespace palvin {

// The text without one leading UTF-8 byte-order mark (EF BB BF), as browsers read pages and
// robots.txt files; a further mark stays.
constexpr std::string_view without_byte_order_mark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace palvin
