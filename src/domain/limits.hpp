// Fixed limits and identity of the domain lookup's requests. The time limits live in
// ServiceConfig (lookup_request_timeout, rdap_bootstrap_timeout) so tests can shorten them.
#pragma once

#include <cstdint>
#include <string_view>

namespace palvin::domain {

// Largest body of any answer the lookup reads (resolver replies, the bootstrap registry,
// RDAP answers); a larger one counts as unusable.
inline constexpr std::uint64_t kMaxBodyBytes = 2u * 1024u * 1024u;
// Redirect hops one request of the lookup follows; a further one fails that request.
inline constexpr long kMaxRedirects = 5;
// User-Agent of the lookup's own requests (not of the bootstrap fetch, which sends none).
inline constexpr std::string_view kUserAgent = "dudezodavar/0.1";

}  // namespace palvin::domain
