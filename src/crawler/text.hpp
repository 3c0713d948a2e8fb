// Small text helpers of the crawler: ASCII lower-casing and lossy UTF-8 decoding.
#pragma once

#include <string>
#include <string_view>

namespace palvin::crawler {

// `s` with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Bytes read as UTF-8: each ill-formed sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace palvin::crawler
