// The way one hop of a request goes, decided before libcurl is given it: every name that
// libcurl would look up (the destination's, or the proxy's and, for a proxy that takes an
// address, the destination's) is looked up here within the request's time limit and its
// cancel, and libcurl is held to the answer; a proxied destination is judged first when the
// request has address checks; and a failure that is the proxy's is named as such.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"
#include "net/http_client.hpp"
#include "net/http_client_detail.hpp"
#include "net/proxy.hpp"
#include "net/resolve.hpp"

namespace palvin::net::detail {

// The scheme (lower case), host (as in the URL, an IPv6 address in brackets) and port of a
// URL, read by the transport's own URL parser as a transfer reads it; nothing when it does
// not parse or names no host.
struct UrlTarget {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};
std::optional<UrlTarget> url_target(const std::string& url);

// What a client keeps between hops and requests, safe to use from many threads at once:
// - the answers of its lookups, each for as long as libcurl keeps one of its own (60 s on
//   the client's clock), so that holding libcurl to them takes no more lookups than it made;
// - every address it held libcurl to for each proxy (by its name and port): libcurl keeps a
//   connection to a proxy alive by that name and port, and reuses it whatever the name
//   answers next, so a connection to any of them is still the proxy's.
class HopMemory {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an answer is kept.
  static constexpr std::chrono::seconds kAnswerLife{60};
  // Names whose answers are kept at once; past it the oldest go first.
  static constexpr std::size_t kMaxAnswers = 512;
  // Addresses kept for one proxy, and proxies kept; past them the oldest go first.
  static constexpr std::size_t kMaxProxyAddresses = 64;
  static constexpr std::size_t kMaxProxies = 16;

  // The answer kept for host:port, unless it is older than kAnswerLife at `now`.
  std::optional<std::vector<IpAddress>> answer(const std::string& host, std::uint16_t port, Clock::time_point now);
  // Keeps a non-empty answer for host:port from `now`.
  void keep_answer(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses,
                   Clock::time_point now);
  // Adds `addresses` to those the proxy at host:port was held to, and returns them all.
  std::vector<IpAddress> hold_proxy(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses);

 private:
  struct Answer {
    std::vector<IpAddress> addresses;
    Clock::time_point at;
  };
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<IpAddress>> proxies_;
  std::vector<std::string> proxy_order_;
};

// What bounds the lookups of one hop and how their failures are worded: the request's
// deadline, cancel, slots and thread starter, the limit its texts name, whether the hop is
// the request's first, and the client's memory of answers.
struct HopLookups {
  LookupBounds bounds;
  std::chrono::milliseconds limit;
  bool first_hop = false;
  HopMemory* memory = nullptr;

  // `host` (lower case) looked up with `resolve` (empty: the operating system's): a kept
  // answer, else a bounded lookup whose non-empty answer is kept.
  BoundedLookup operator()(const HostResolver& resolve, const std::string& host, std::uint16_t port) const;
  // The failure of a lookup of `host` that gave no answer: nothing of this hop went out.
  HttpFailure unanswered(const BoundedLookup& lookup, std::string_view host) const;
};

// How libcurl is to make one hop.
struct HopRoute {
  // CURLOPT_RESOLVE entries "+HOST:PORT:ADDRESS[,ADDRESS...]" holding libcurl to the answers
  // found here.
  std::vector<std::string> resolve;
  // A CURLOPT_CONNECT_TO entry that replaces the client's: the judged address that a proxy
  // which takes an address is to be asked for.
  std::optional<std::string> connect_to;
  // The addresses that are the proxy's for this hop (see HopMemory); empty for a direct hop.
  std::vector<IpAddress> proxy_addresses;
  // A connect-to entry sends the hop to another host or port than its URL's: through an HTTP
  // proxy, libcurl then tunnels even an http:// request (a CONNECT to that host and port),
  // which it would otherwise send to the proxy as it is.
  bool moved_by_connect_to = false;
};

// The route of a hop to `target`, through `proxy` when one applies (nothing: direct), or the
// failure that ends the request before anything of this hop is sent. `check` judges a proxied
// destination (when it checks anything) and remembers the first address as the fence wants.
std::variant<HopRoute, HttpFailure> route_hop(const HttpClientOptions& options, const UrlTarget& target,
                                              const ProxyAddress* proxy, const HopLookups& lookups,
                                              ConnectCheck& check);

// What a hop's transfer did with its connection, as its callbacks saw it.
struct HopConnection {
  // It opened a connection of its own; otherwise it went on a kept-alive one, whose peer (and
  // tunnel, if any) had been reached before.
  bool opened = false;
  // A connection it opened reached its peer (the proxy, on a proxied hop).
  bool reached = false;
  // A connection was ready, its tunnel made if it has one, and the request was about to be
  // sent on it (since the last connection the transfer opened).
  bool request_started = false;
};

// The failure of a proxied hop that libcurl ended with `rc` (CURLE_OK included: a 407 answer
// to an http:// request sent through an HTTP proxy is the proxy's), when it is the proxy's or
// cannot be told from it; nothing otherwise. The party is named by what `connection` did: a
// proxy whose connection was never made could not be reached, one that took it and stayed
// silent did not answer, and what happens past a tunnel that was made is the site's. The hop
// is tunnelled unless it is an http:// request (`target_scheme`) sent to an HTTP proxy that no
// connect-to entry moved (HopRoute::moved_by_connect_to) and that answered no CONNECT.
// `curl_text` is libcurl's description, which holds no credentials (it was given none in a
// URL); `limit` is the limit the texts name.
std::optional<HttpFailure> failure_at_proxy(CURL* h, CURLcode rc, const Transfer& transfer,
                                            const HopConnection& connection, const ProxyAddress& proxy,
                                            std::string_view target_scheme, bool moved_by_connect_to,
                                            std::string_view curl_text, long os_errno,
                                            std::chrono::milliseconds limit);

}  // namespace palvin::net::detail
