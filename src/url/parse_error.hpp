// Why a text is not an absolute URL: the parser's own one-line reason, for error messages
// that name it ("relative URL without a base", "invalid port number", …).
#pragma once

#include <string>
#include <string_view>

namespace palvin::url {

// The reason `input`, parsed without a base, does not give a URL. Meant for inputs that
// url::parse refused; for one that parses it returns "invalid URL". The reasons are
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv6
// address", "invalid IPv4 address", "invalid domain character", "invalid international
// domain name", and "invalid URL" for anything else.
std::string parse_error_text(std::string_view input);

}  // namespace palvin::url
