// base64url (RFC 4648 URL-safe alphabet) without padding: the encoding of PKCE values,
// token parts and RSA key numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvin::auth {

std::string base64url_encode(std::string_view bytes);

// Strict decoding: only A-Z a-z 0-9 - _, no padding, no white space, and no set bits after
// the last whole byte. On failure returns nothing and puts a description in `error`.
std::optional<std::string> base64url_decode(std::string_view text, std::string* error = nullptr);

}  // namespace palvin::auth
