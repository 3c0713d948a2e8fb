// Host-name resolution by the operating system.
#include "net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace palvin::net {

std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto ip = IpAddress::from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  }
  return out;
}

}  // namespace palvin::net
