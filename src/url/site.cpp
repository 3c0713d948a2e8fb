#include "url/site.hpp"

namespace palvin::url {

std::optional<std::string> site_host(const Url& url) {
  if (!url.has_host() || url.host_kind() == HostKind::Empty) return std::nullopt;
  std::string host(url.hostname());
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  std::size_t skip = 0;
  while (host.compare(skip, 4, "www.") == 0) skip += 4;
  host.erase(0, skip);
  return host;
}

bool same_site(const Url& a, const Url& b) {
  const auto ha = site_host(a);
  if (!ha) return false;
  const auto hb = site_host(b);
  return hb && *ha == *hb;
}

}  // namespace palvin::url
