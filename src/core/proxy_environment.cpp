// Reading the proxy variables of the process environment.
#include "core/proxy_environment.hpp"

#include <cstdlib>

namespace palvin {

ProxyEnvironment read_proxy_environment() {
  ProxyEnvironment env;
  for (std::string_view name : kProxyVariableNames) {
    if (const char* value = std::getenv(std::string(name).c_str())) env.variables.emplace(name, value);
  }
  return env;
}

}  // namespace palvin
