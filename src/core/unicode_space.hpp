// Unicode white space: the White_Space code points and trimming UTF-8 text by them.
#pragma once

#include <string_view>

namespace palvin {

// True for the 25 code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not valid UTF-8
// are never white space and stop the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace palvin
