// UTF-8 check through ICU's converter, which refuses every ill-formed sequence.
#include "core/utf8.hpp"

#include <limits>

#include <unicode/ustring.h>

namespace palvin {

bool is_valid_utf8(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // Preflight only: no destination, so a well-formed input ends in U_BUFFER_OVERFLOW_ERROR.
  u_strFromUTF8(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

}  // namespace palvin
