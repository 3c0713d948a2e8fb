// Which proxy a request takes, decided from proxy variables the way libcurl decides it from
// the environment, its URL read as libcurl reads it (its credentials kept apart), what a fenced
// request judges when it goes through one, and the texts of failures at a proxy (its
// credentials kept out, each failure named as the proxy's).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "core/proxy_environment.hpp"
#include "net/resolve.hpp"

namespace palvin::net {

// Whether the list `no_proxy` exempts `host` (a URL's host: a name, an IPv4 address, or an
// IPv6 address with or without its brackets) from the proxy, by libcurl's rules:
// - the list "*" (exactly that) exempts every host; an empty list none;
// - entries are separated by commas and blanks;
// - for a name, an entry with a leading and a trailing dot dropped matches the name itself
//   or any name below it ("example.com" and ".example.com" match "www.example.com" but not
//   "notexample.com"), ASCII case-insensitive, a trailing dot of the name ignored;
// - for an address, an entry is an address of the same version, optionally with "/bits":
//   the first bits must agree (no bits, or 0: the whole address; more bits than the address
//   has: no match). A name entry never matches an address, nor an address entry a name.
bool no_proxy_matches(std::string_view host, std::string_view no_proxy);

// A proxy chosen for a request: the variable it was read from and its URL as written there.
struct ChosenProxy {
  std::string variable;
  std::string url;
  friend bool operator==(const ChosenProxy&, const ChosenProxy&) = default;
};

// The proxy libcurl (7.88) would take from `env` for a request of `scheme` ("http" or "https")
// to `host`. A variable set to "" counts as not set. The exceptions are no_proxy, else
// NO_PROXY: none when they exempt the host. Otherwise the first that is set of http_proxy
// (for http; libcurl never reads HTTP_PROXY) or https_proxy then HTTPS_PROXY (for https), then
// all_proxy, then ALL_PROXY; none when none is.
std::optional<ChosenProxy> choose_proxy(std::string_view scheme, std::string_view host, const ProxyEnvironment& env);
// The URL of choose_proxy's proxy.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const ProxyEnvironment& env);

// A proxy's URL as libcurl reads it (with libcurl's own URL parser, a missing scheme guessed
// from the host as libcurl guesses it). Its user name and password, as the URL writes them
// (percent-encoded: libcurl decodes them once, as it decodes those of a proxy URL), are kept
// apart from the address, which is all that libcurl is given as the proxy's URL.
struct ProxyAddress {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address in brackets; a name beyond ASCII in its ASCII form
  std::uint16_t port = 0;  // as written, else libcurl's default: 443 for https, 1080 otherwise
  // Present when the URL holds a user name (the password then defaults to empty).
  struct Credentials {
    std::string user;
    std::string password;
  };
  std::optional<Credentials> credentials;

  // "HOST:PORT".
  std::string endpoint() const;
  // "SCHEME://HOST:PORT": the proxy as libcurl is given it, with no user information.
  std::string url() const;
};

// `proxy` read as a ProxyAddress, or the text that says why it cannot be used, which holds no
// part of its URL:
// - "The proxy address in VARIABLE cannot be read." when libcurl's parser refuses it, or when
//   an "@" stands outside the user information libcurl reads (in its path, query or fragment:
//   a user name or password with an unencoded "/", "?", "#" or ":" followed by digits, which
//   libcurl would read as the host and port, and send a request to);
// - "The proxy address in VARIABLE names a host that is not a valid international domain
//   name." (or "… that is not valid (REASON).") when the URL parser refuses its host (see
//   read_decoded_host);
// - "The proxy address in VARIABLE names a scheme that is not supported for a proxy (http,
//   https, socks, socks4, socks4a, socks5 or socks5h)." for any other scheme;
// - "The proxy address in VARIABLE names a proxy on a local socket, which is not supported."
//   for a SOCKS proxy at "localhost" with a path (libcurl's form of a Unix socket);
// - "The proxy address in VARIABLE holds a user name or password with a NUL character, which
//   cannot be sent." when one decodes to a NUL byte ("%00"; "%2500" is the three characters
//   "%00" and is sent).
std::variant<ProxyAddress, std::string> read_proxy_address(const ChosenProxy& proxy);

// Whether decoding `credentials` a second time would change them: whether the user name or the
// password, decoded once, still holds a "%" followed by two hex digits ("a%2541" gives "a%41",
// which decodes again to "aA"; "a%2500" gives "a%00", which libcurl refuses to decode again).
// libcurl (7.88) keeps the credentials it decoded as the transfer's own and decodes them again
// for each further connection of the same transfer (the retry of a request whose reused
// connection closed before any answer), so such credentials are kept off reused connections.
bool second_decoding_changes(const ProxyAddress::Credentials& credentials);

// What a proxy is told of the destination, by its scheme as read_proxy_address gives it: the
// name for http, https, socks4a and socks5h; an address, resolved on this machine, for
// socks5; an IPv4 address for socks4 and socks (which libcurl takes for socks4).
enum class ProxyAsks { Name, Address, Ipv4Address };
ProxyAsks proxy_asks_for(const ProxyAddress& proxy);

// How a fenced request goes on with a destination that it sends through a proxy.
struct ProxiedDestination {
  enum class Verdict {
    // Judge `addresses`: every one must pass. None: a name that does not resolve here and that
    // the proxy resolves itself, whose reach is the proxy owner's choice (counts as public).
    Judge,
    // A local name (is_local_name) that does not resolve here: never the proxy's to reach.
    Refused,
    // The proxy takes an address and the name gives none here.
    Unresolved,
    // The proxy takes only IPv4 addresses and the destination has none (`addresses` holds
    // what it has).
    NoIpv4,
    // The lookup gave no answer (`lookup_end`: TimedOut, Cancelled, Busy or Unstarted).
    NotLookedUp,
  };
  Verdict verdict = Verdict::Judge;
  std::vector<IpAddress> addresses;
  // For a proxy that takes an address and a destination given by name: the judged address
  // that the proxy is given (libcurl would otherwise resolve the name again, and might get
  // another answer). The first one, the first IPv4 one for socks4://, as libcurl picks it.
  std::optional<IpAddress> pinned;
  BoundedLookup::End lookup_end = BoundedLookup::End::Answered;
  // NotLookedUp and Busy: the lookups left behind that held every slot.
  std::size_t lookup_waiting = 0;
};

// 127.0.0.1 and ::1 for "localhost" and the names below it (any ASCII case, one trailing dot
// ignored), whatever a resolver says; nothing for any other name.
std::optional<std::vector<IpAddress>> this_machine_addresses(std::string_view name);

// A name lookup of a proxied destination: the name (lower case) and port.
using ProxiedLookup = std::function<BoundedLookup(const std::string& host, std::uint16_t port)>;

// The judgement of `host` (as in the URL, brackets allowed) and `port` reached through a proxy
// that asks for `asks`: an address stands for itself; "localhost" and the names below it for
// 127.0.0.1 and ::1 (the proxy's own machine, whatever a resolver says); any other name for
// what `lookup` gives.
ProxiedDestination judge_proxied_destination(std::string_view host, std::uint16_t port, ProxyAsks asks,
                                             const ProxiedLookup& lookup);

// `text` with the user name and password of `proxy_url`, if it has any, hidden where they
// appear as credentials, however the URL is written: "USERINFO@" becomes "***@" (also
// percent-decoded) for every reading of where its user information ends (at the last "@"
// before the host as libcurl reads it, and at the last "@" of the whole URL, for a password
// holding an unencoded "/", "?", "#" or "@"). Other words are left whole.
std::string without_proxy_credentials(std::string text, std::string_view proxy_url);

// The text of a destination that a SOCKS4 proxy cannot be asked for: "The SOCKS4 proxy at
// HOST:PORT takes only IPv4 addresses, and none was found for DESTINATION."
std::string socks4_needs_ipv4_text(const ProxyAddress& proxy, std::string_view destination);

// The text of a request whose proxy could not be connected to: "The proxy at HOST:PORT could
// not be reached (REASON)." with `reason` (the system's word for the error; empty: left out).
std::string proxy_unreachable_text(const ProxyAddress& proxy, std::string_view reason);
// The text of a proxy whose name gives no address: "Could not resolve proxy: HOST."
std::string proxy_unresolved_text(const ProxyAddress& proxy);
// The text of a request that the proxy would not pass on without credentials (its answer 407):
// "The proxy at HOST:PORT asks for credentials (407)." when none were given, else "The proxy
// at HOST:PORT did not take the credentials given (407)."
std::string proxy_credentials_text(const ProxyAddress& proxy);
// The text of a tunnel (CONNECT) that the proxy refused with `status`: "The proxy at HOST:PORT
// refused the connection to the site (status STATUS)."
std::string proxy_refused_text(const ProxyAddress& proxy, long status);
// The text of a proxy that closed the connection before answering: "The proxy at HOST:PORT
// closed the connection without an answer."
std::string proxy_closed_text(const ProxyAddress& proxy);
// The text of a request that the proxy failed for a reason of its own (a SOCKS error): "The
// proxy at HOST:PORT did not pass the request on (DETAIL)."
std::string proxy_failed_text(const ProxyAddress& proxy, std::string_view detail);
// The text of a proxy that libcurl could not use as it was given (a URL fault in what it was
// given of the proxy): "The proxy at HOST:PORT cannot be used (DETAIL)."
std::string proxy_unusable_text(const ProxyAddress& proxy, std::string_view detail);
// The text of an http:// request that an HTTP proxy took and that got no answer within the
// time limit (the proxy's silence cannot be told from the site's): "The website did not
// respond through the proxy at HOST:PORT within 30 seconds."
std::string proxy_silent_text(const ProxyAddress& proxy, std::chrono::milliseconds limit);
// The text of a connection to the proxy that the time limit ended: "The proxy at HOST:PORT
// could not be reached within 30 seconds."
std::string proxy_timeout_text(const ProxyAddress& proxy, std::chrono::milliseconds limit);
// The text of a proxy that took the connection and did not answer (its tunnel or handshake)
// within the time limit: "The proxy at HOST:PORT did not answer within 30 seconds."
std::string proxy_unanswered_text(const ProxyAddress& proxy, std::chrono::milliseconds limit);

}  // namespace palvin::net
