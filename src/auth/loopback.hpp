// Where a sign-in callback may be received: this machine's loopback interface. One rule,
// used both to decide whether a configuration can sign in and by the callback listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvin::auth {

// True for "localhost", any IPv4 address in 127.0.0.0/8 written as four decimal numbers,
// and the IPv6 loopback address (bracketed as in a URL, or bare). A URL's serialised host is
// already in that form: "127.1" and "0x7f000001" arrive as "127.0.0.1".
bool is_loopback_host(std::string_view host);

// Why the callback at `redirect_uri` would not reach this machine: its host is missing or
// not loopback. Nothing when it is loopback, and nothing when the text is not a URL at all
// (that is told by the configuration check itself).
std::optional<std::string> redirect_off_this_machine(std::string_view redirect_uri);

}  // namespace palvin::auth
