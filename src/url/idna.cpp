// Domain to ASCII: UTS #46 processing through ICU with the options browsers use.
#include <unicode/uidna.h>

#include <cstdio>
#include <cstdlib>

#include "url/detail.hpp"

namespace palvin::url::detail {
namespace {

// Non-transitional processing, CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off.
// ICU has no switch for CheckHyphens or VerifyDnsLength, so their errors are ignored.
const UIDNA* uts46() {
  // Built once, on first use, under C++ static-local initialisation. If ICU cannot open the UTS
  // #46 data, the process prints the ICU error name and aborts instead of returning.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    if (U_FAILURE(status) || p == nullptr) {
      std::fprintf(stderr, "ICU UTS #46 data is unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return p;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Some label starts with "xn--" (any case): such labels need Punycode validation.
bool has_ace_label(std::string_view s) {
  // Tests the start of the string and the text after each dot. After a trailing dot, start can
  // equal s.size(); fewer than four characters remain there, so the test is skipped.
  std::size_t start = 0;
  while (start <= s.size()) {
    if (s.size() - start >= 4 && (s[start] | 0x20) == 'x' && (s[start + 1] | 0x20) == 'n' &&
        s[start + 2] == '-' && s[start + 3] == '-')
      return true;
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

bool icu_to_ascii(std::string_view domain, std::string& out) {
  // Rejects lengths whose doubled buffer size could overflow the int32_t sizes passed to ICU.
  if (domain.size() > 0x7FFFFFF) return false;
  // This is a first guess at the output size. If ICU reports a buffer overflow, the second attempt
  // resizes to the reported length plus one and runs again; a further overflow fails.
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToASCII_UTF8(uts46(), domain.data(),
                                               static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(len) + 1);
      continue;
    }
    // Errors listed in kIgnoredErrors are tolerated: empty or long labels, a long name, and hyphen
    // placement. Any other flagged error, or an ICU failure status, fails the conversion.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  // For ASCII input without Punycode labels, UTS #46 with these options only lower-cases.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // Empty ASCII input fails here, just as an empty ICU result fails below.
    if (domain.empty()) return false;
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const auto c = static_cast<unsigned char>(domain[i]);
      if (is_forbidden_domain_code_point(c)) return false;
      // Upper-case ASCII letters become lower case by adding 32; every other allowed byte is
      // copied as is.
      out[i] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
    return true;
  }
  // ICU's output gets the same forbidden-code-point test as the fast path, so both paths refuse
  // the same characters.
  if (!icu_to_ascii(domain, out) || out.empty()) return false;
  for (char c : out)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace palvin::url::detail
