// A hop's lookups, the judgement of a proxied destination, libcurl held to what was found,
// and the failures that are a proxy's.
#include "net/hop_route.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "net/curl_url.hpp"

namespace palvin::net::detail {

namespace {

std::string memory_key(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// An address as libcurl's host lists write it: an IPv6 one in brackets.
std::string listed_address(const IpAddress& address) {
  return address.v6 ? "[" + address.to_string() + "]" : address.to_string();
}

std::string address_list(const std::vector<IpAddress>& addresses) {
  std::string out;
  for (std::size_t i = 0; i < addresses.size(); ++i) out += (i > 0 ? "," : "") + listed_address(addresses[i]);
  return out;
}

// The CURLOPT_RESOLVE entries that hold libcurl to `addresses` for `name` (as libcurl is to
// look it up: lower case, no brackets) and `port`; a name with a trailing dot is held with and
// without it. Each entry ("+" first) leaves the handle's DNS cache when an answer of libcurl's
// own would, and a later hop replaces it.
void hold_name(std::vector<std::string>& resolve, std::string_view name, std::uint16_t port,
               const std::vector<IpAddress>& addresses) {
  const std::string tail = ":" + std::to_string(port) + ":" + address_list(addresses);
  resolve.push_back("+" + std::string(name) + tail);
  if (name.size() > 1 && name.back() == '.') {
    resolve.push_back("+" + std::string(name.substr(0, name.size() - 1)) + tail);
  }
}

// The connect-to entry that sends every connection of a hop to `address` on `port`: given to a
// proxy that takes an address, it is the address the proxy is asked for.
std::string pinned_connect_to(const IpAddress& address, std::uint16_t port) {
  return "::" + listed_address(address) + ":" + std::to_string(port);
}

// The addresses of `name` (lower case) as libcurl would connect to them: 127.0.0.1 and ::1
// for "localhost" and the names below it, else what a lookup gives.
BoundedLookup addresses_of(const HttpClientOptions& options, const std::string& name, std::uint16_t port,
                           const HopLookups& lookups) {
  if (auto own = this_machine_addresses(name)) return BoundedLookup{BoundedLookup::End::Answered, std::move(*own)};
  return lookups(options.resolve, name, port);
}

// A direct hop to `point`: libcurl held to the answer for its name. Every host is ASCII by
// now, the hop's own (see with_ascii_host) and a connect-to host (see ascii_connect_to_entry),
// so libcurl looks nothing up; an address needs no lookup.
std::optional<HttpFailure> route_direct(const HttpClientOptions& options, const ConnectPoint& point,
                                        const HopLookups& lookups, HopRoute& route) {
  if (IpAddress::parse(point.host)) return std::nullopt;
  const std::string name = ascii_lowercase(point.host);
  const BoundedLookup found = addresses_of(options, name, point.port, lookups);
  if (found.end != BoundedLookup::End::Answered) return lookups.unanswered(found, name);
  // As libcurl says it; the request counts as sent, as it did when libcurl looked the name up.
  if (found.addresses.empty()) return HttpFailure{HttpFailureKind::Network, "Could not resolve host: " + point.host};
  hold_name(route.resolve, name, point.port, found.addresses);
  return std::nullopt;
}

// The destination of a hop that goes through `proxy` to `point`: with address checks it is
// judged before it is requested; for a proxy that takes an address it is looked up here and
// the proxy is given the address found (libcurl would otherwise look the name up itself).
std::optional<HttpFailure> route_proxied_destination(const HttpClientOptions& options, const ConnectPoint& point,
                                                     const ProxyAddress& proxy, const HopLookups& lookups,
                                                     ConnectCheck& check, HopRoute& route) {
  const bool judged = check.checks();
  const ProxyAsks asks = proxy_asks_for(proxy);
  if (!judged && asks == ProxyAsks::Name) return std::nullopt;  // the proxy looks the name up
  const HttpFailure refused{HttpFailureKind::DestinationRefused, {}, lookups.first_hop};
  const ProxiedDestination destination =
      judge_proxied_destination(point.host, point.port, asks, [&options, &lookups](const std::string& host, std::uint16_t port) {
        return lookups(options.resolve, host, port);
      });
  switch (destination.verdict) {
    case ProxiedDestination::Verdict::NotLookedUp:
      return lookups.unanswered(BoundedLookup{destination.lookup_end, {}, destination.lookup_waiting},
                                ascii_lowercase(point.host));
    case ProxiedDestination::Verdict::Refused:
      if (judged) return refused;
      [[fallthrough]];  // unjudged, a local name that gives no address is one libcurl could not resolve
    case ProxiedDestination::Verdict::Unresolved:
      return HttpFailure{HttpFailureKind::Network, "Could not resolve host: " + point.host};
    case ProxiedDestination::Verdict::NoIpv4: {
      HttpFailure failure{HttpFailureKind::Network, socks4_needs_ipv4_text(proxy, point.host), lookups.first_hop};
      failure.at_proxy = true;
      return failure;
    }
    case ProxiedDestination::Verdict::Judge:
      break;
  }
  if (judged && !check.admits_destination(destination.addresses)) return refused;
  if (destination.pinned) route.connect_to = pinned_connect_to(*destination.pinned, point.port);
  return std::nullopt;
}

// The proxy itself: its address, or 127.0.0.1 and ::1 for "localhost" and the names below
// it, or what its name resolves to here, to which libcurl is held. A failure when the name
// gives none.
std::optional<HttpFailure> route_to_proxy(const HttpClientOptions& options, const ProxyAddress& proxy,
                                          const HopLookups& lookups, HopRoute& route) {
  const std::string host = ascii_lowercase(without_brackets(proxy.host));
  if (const auto ip = IpAddress::parse(host)) {
    route.proxy_addresses = {*ip};
    return std::nullopt;
  }
  const BoundedLookup found = addresses_of(options, host, proxy.port, lookups);
  if (found.end != BoundedLookup::End::Answered) {
    HttpFailure failure = lookups.unanswered(found, host);
    failure.at_proxy = failure.at_lookup;
    return failure;
  }
  if (found.addresses.empty()) return HttpFailure{HttpFailureKind::Network, proxy_unresolved_text(proxy), false, true};
  hold_name(route.resolve, host, proxy.port, found.addresses);
  route.proxy_addresses = lookups.memory != nullptr ? lookups.memory->hold_proxy(host, proxy.port, found.addresses)
                                                    : found.addresses;
  return std::nullopt;
}

}  // namespace

std::optional<UrlTarget> url_target(const std::string& url) {
  const auto u = CurlUrl::parse(url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (!u) return std::nullopt;
  auto scheme = u->part(CURLUPART_SCHEME);
  auto host = u->part(CURLUPART_HOST);
  const auto port = u->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto number = port ? port_number(*port) : std::nullopt;
  if (!scheme || !host || host->empty() || !number) return std::nullopt;
  return UrlTarget{ascii_lowercase(*scheme), std::move(*host), *number};
}

std::optional<std::vector<IpAddress>> HopMemory::answer(const std::string& host, std::uint16_t port,
                                                        Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto it = answers_.find(memory_key(host, port));
  if (it == answers_.end()) return std::nullopt;
  // A clock that went back counts as an old answer too.
  if (now < it->second.at || now - it->second.at >= kAnswerLife) {
    answers_.erase(it);
    return std::nullopt;
  }
  return it->second.addresses;
}

void HopMemory::keep_answer(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses,
                            Clock::time_point now) {
  if (addresses.empty()) return;
  const std::lock_guard<std::mutex> lock(mu_);
  if (answers_.size() >= kMaxAnswers) {
    std::erase_if(answers_, [now](const auto& entry) { return now < entry.second.at || now - entry.second.at >= kAnswerLife; });
  }
  while (answers_.size() >= kMaxAnswers) {
    answers_.erase(std::min_element(answers_.begin(), answers_.end(),
                                    [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
  }
  answers_.insert_or_assign(memory_key(host, port), Answer{addresses, now});
}

std::vector<IpAddress> HopMemory::hold_proxy(const std::string& host, std::uint16_t port,
                                             const std::vector<IpAddress>& addresses) {
  const std::lock_guard<std::mutex> lock(mu_);
  const std::string key = memory_key(host, port);
  auto it = proxies_.find(key);
  if (it == proxies_.end()) {
    if (proxy_order_.size() >= kMaxProxies) {
      proxies_.erase(proxy_order_.front());
      proxy_order_.erase(proxy_order_.begin());
    }
    it = proxies_.emplace(key, std::vector<IpAddress>{}).first;
    proxy_order_.push_back(key);
  }
  std::vector<IpAddress>& held = it->second;
  for (const auto& ip : addresses) {
    const auto at = std::find(held.begin(), held.end(), ip);
    if (at != held.end()) held.erase(at);
    held.push_back(ip);  // the newest last
  }
  if (held.size() > kMaxProxyAddresses) held.erase(held.begin(), held.end() - kMaxProxyAddresses);
  return held;
}

BoundedLookup HopLookups::operator()(const HostResolver& resolve, const std::string& host, std::uint16_t port) const {
  if (memory != nullptr) {
    if (auto kept = memory->answer(host, port, bounds.now())) return BoundedLookup{BoundedLookup::End::Answered, std::move(*kept)};
  }
  BoundedLookup found = resolve_within(resolve, host, port, bounds);
  if (memory != nullptr && found.end == BoundedLookup::End::Answered) {
    memory->keep_answer(host, port, found.addresses, bounds.now());
  }
  return found;
}

HttpFailure HopLookups::unanswered(const BoundedLookup& lookup, std::string_view host) const {
  if (lookup.end == BoundedLookup::End::Cancelled) return HttpFailure{HttpFailureKind::Network, "Request cancelled."};
  HttpFailure failure{lookup.end == BoundedLookup::End::TimedOut ? HttpFailureKind::Timeout : HttpFailureKind::Network,
                      unanswered_lookup_text(lookup.end, host, limit, lookup.waiting), first_hop};
  failure.at_lookup = true;
  return failure;
}

std::variant<HopRoute, HttpFailure> route_hop(const HttpClientOptions& options, const UrlTarget& target,
                                              const ProxyAddress* proxy, const HopLookups& lookups,
                                              ConnectCheck& check) {
  HopRoute route;
  const ConnectPoint point = connect_point(target.host, target.port, options.connect_to);
  // As libcurl tells it: its connect-to host differs from the URL's (ASCII case aside), or its port.
  route.moved_by_connect_to = !ascii_iequals(point.host, without_brackets(target.host)) || point.port != target.port;
  if (proxy == nullptr) {
    if (auto failure = route_direct(options, point, lookups, route)) return std::move(*failure);
    return route;
  }
  if (auto failure = route_proxied_destination(options, point, *proxy, lookups, check, route)) {
    return std::move(*failure);
  }
  if (auto failure = route_to_proxy(options, *proxy, lookups, route)) return std::move(*failure);
  return route;
}

std::optional<HttpFailure> failure_at_proxy(CURL* h, CURLcode rc, const Transfer& transfer,
                                            const HopConnection& connection, const ProxyAddress& proxy,
                                            std::string_view target_scheme, bool moved_by_connect_to,
                                            std::string_view curl_text, long os_errno,
                                            std::chrono::milliseconds limit) {
  const auto at_proxy = [](HttpFailureKind kind, std::string text) {
    HttpFailure failure{kind, std::move(text)};
    failure.at_proxy = true;
    return failure;
  };
  long connect_code = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  const bool http_proxy = proxy.scheme == "http" || proxy.scheme == "https";
  // An http:// request goes to an HTTP proxy as it is, unless a connect-to entry sends it
  // elsewhere; anything else goes through a tunnel. A CONNECT answered in this transfer shows
  // a tunnel too; on a kept-alive connection, whose tunnel was made before, the route tells.
  const bool tunnelled = !http_proxy || target_scheme != "http" || moved_by_connect_to || connect_code != 0;
  if (connect_code == 407) return at_proxy(HttpFailureKind::Network, proxy_credentials_text(proxy));
  if (connect_code >= 300) return at_proxy(HttpFailureKind::Network, proxy_refused_text(proxy, connect_code));
  if (rc == CURLE_OK) {
    if (!tunnelled && transfer.final_head_done && transfer.status == 407) {
      return at_proxy(HttpFailureKind::Network, proxy_credentials_text(proxy));
    }
    return std::nullopt;
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    return at_proxy(HttpFailureKind::Network,
                    proxy_unreachable_text(proxy, os_errno != 0 ? std::system_category().message(static_cast<int>(os_errno))
                                                                : std::string()));
  }
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) {
    return at_proxy(HttpFailureKind::Network, proxy_unresolved_text(proxy));
  }
  if (rc == CURLE_PROXY) return at_proxy(HttpFailureKind::Network, proxy_failed_text(proxy, curl_text));
  // The request's own URL and connect-to hosts were read before they were given to libcurl: a
  // URL fault now is in what it was given of the proxy, which was never asked anything.
  if (rc == CURLE_URL_MALFORMAT) return at_proxy(HttpFailureKind::Network, proxy_unusable_text(proxy, curl_text));
  if (transfer.status != 0) return std::nullopt;
  const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
  const bool closed = rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
  // Whether the way to the site was open: the request went out on a ready connection, the
  // connection was a kept-alive one (its tunnel made earlier), the proxy said yes to this
  // transfer's CONNECT, or libcurl counts the connection (the proxy's handshake included) as made.
  curl_off_t connected_at = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_at);
  const bool way_made = connection.request_started || !connection.opened ||
                        (connect_code >= 200 && connect_code < 300) || connected_at > 0;
  if (way_made) {
    // Past a tunnel, the site is the peer.
    if (tunnelled) return std::nullopt;
    // An http:// request sent to an HTTP proxy that took it and never answered: the proxy and
    // the site cannot be told apart from here, so both are named.
    if (timed_out) return HttpFailure{HttpFailureKind::Timeout, proxy_silent_text(proxy, limit)};
    // The HTTP proxy is the peer of the connection that carries the request.
    if (closed) return at_proxy(HttpFailureKind::Network, proxy_closed_text(proxy));
    return std::nullopt;
  }
  // Nothing went out to the site: the connection to the proxy, or its tunnel, was not made.
  if (timed_out) {
    return at_proxy(HttpFailureKind::Timeout,
                    connection.reached ? proxy_unanswered_text(proxy, limit) : proxy_timeout_text(proxy, limit));
  }
  if (closed) return at_proxy(HttpFailureKind::Network, proxy_closed_text(proxy));
  return std::nullopt;
}

}  // namespace palvin::net::detail
