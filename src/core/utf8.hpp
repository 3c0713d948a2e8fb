// UTF-8 well-formedness check for text that arrives from outside (database columns, files).
#pragma once

#include <string_view>

namespace palvin {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace palvin
