// Text helpers of the crawler.
#include "crawler/text.hpp"

#include "core/utf8.hpp"
#include "url/detail.hpp"

namespace palvin::crawler {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside A-Z whether char is signed or not, so they
    // pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input skips the replacement pass.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return url::detail::replace_invalid_utf8(bytes);
}

}  // namespace palvin::crawler
