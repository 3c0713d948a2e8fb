// A fast, allocation-free check that a text is one well-formed JSON value.
#pragma once

#include <string_view>

namespace palvin::audit {

// True when `text` is exactly one JSON value (RFC 8259) with optional white space (space,
// tab, line feed, carriage return) around it: strings must be valid UTF-8 without raw
// control characters, and \u escapes must pair surrogates correctly. Nesting depth is
// unbounded; no stack is used for it beyond one byte per open container.
bool is_json_text(std::string_view text);

}  // namespace palvin::audit
