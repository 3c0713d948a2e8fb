// ProxyEnvironment: the proxy variables of a process environment (http_proxy, https_proxy,
// all_proxy, no_proxy and their upper-case forms), taken once when a program starts so that
// what the HTTP client does with them can be given to it, and replaced in tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace palvin {

struct ProxyEnvironment {
  // The variables that are set, by exact name; a variable set to "" is present and empty.
  std::map<std::string, std::string, std::less<>> variables;

  // The value of `name` (exact case), or nothing when it is not set.
  std::optional<std::string_view> get(std::string_view name) const {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

// The proxy variables of this process's environment: every name in kProxyVariableNames that
// is set. Called by the programs' entry points, never by tests.
ProxyEnvironment read_proxy_environment();

// The names read, each exactly as spelt (libcurl reads http_proxy in lower case only).
inline constexpr std::string_view kProxyVariableNames[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

}  // namespace palvin
