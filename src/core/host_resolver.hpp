// Host names as the destination rules see them: the resolver function that the HTTP client,
// the crawl's destination test and the configuration share, and the names that are local to
// this machine and its network whatever a resolver says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.hpp"
#include "core/text.hpp"

namespace palvin {

// The addresses of `host` (a name, lower case) for `port`; empty when it does not resolve.
// A resolver may be left running on a thread of its own when the request that asked ends
// first, so what it refers to must live as long as it runs.
using HostResolver = std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)>;

// Whether `name` (a host name, any ASCII case, one trailing dot ignored) is local: "localhost"
// and the names below it (this machine), and the names below "local" (its link's multicast
// DNS). Such a name is judged by the addresses it stands for here ("localhost" for 127.0.0.1
// and ::1), and one that gives none is refused, never handed to a proxy to reach; the
// discovery refuses a name below "local" without a lookup.
constexpr bool is_local_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto ends_with = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
  };
  return ascii_iequals(name, "localhost") || ends_with(".localhost") || ends_with(".local");
}

}  // namespace palvin
