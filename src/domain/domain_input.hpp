// Turning the user's text (a bare name or a full URL) into the lower-case domain that a
// lookup inspects, and the rules a usable domain keeps.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace palvin::domain {

inline constexpr std::string_view kEmptyInputMessage = "Enter a domain name to inspect.";
inline constexpr std::string_view kBadUrlMessage = "Enter a valid domain or URL.";
inline constexpr std::string_view kBadDomainMessage = "Enter a valid domain like example.com.";

struct DomainInput {
  std::string input;   // the caller's text without surrounding white space
  std::string domain;  // the normalised domain
};

// Normalises and validates `input`; an InvalidUrl error carries one of the messages above.
Result<DomainInput> normalise_domain_input(std::string_view input);

// 3 to 253 bytes, no leading or trailing ".", at least two labels of 1 to 63 bytes made of
// ASCII letters, digits and "-" that neither begin nor end with "-".
bool is_valid_domain(std::string_view domain);

}  // namespace palvin::domain
