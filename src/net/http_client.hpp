// The shared HTTP client: one libcurl configuration per job (user agent, time limit,
// redirect limit, gzip decoding, http/https only) with a pool of reusable transfer handles
// and a shared TLS-session cache, safe to use from many threads at once. The names a request
// connects to are looked up by the client itself (see HttpClientOptions::resolve).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"
#include "core/proxy_environment.hpp"
#include "core/result.hpp"
#include "core/service_config.hpp"
#include "net/resolve.hpp"

namespace palvin::net {

// Largest body any request of the application holds: 5 MiB.
inline constexpr std::uint64_t kMaxBodyBytes = 5u * 1024u * 1024u;
// Redirect hops the client follows before a request fails.
inline constexpr long kMaxRedirects = 5;
// Whole-request time limit of page fetches.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

// How a client is built. Production values: see build_http_client(user_agent, services).
struct HttpClientOptions {
  // Sent as User-Agent on every request; empty sends no User-Agent header.
  std::string user_agent;
  // Whole-request limit (connect, send, head and body) unless a request sets its own.
  std::chrono::milliseconds timeout = kDefaultRequestTimeout;
  long max_redirects = kMaxRedirects;
  // Extra PEM CA bundle trusted beside the system store (tests).
  std::optional<std::string> extra_ca_file;
  // CURLOPT_CONNECT_TO entries "host:port:connect-host:connect-port" (tests); both hosts may
  // be written as a URL writes its host (see ascii_connect_to_entry).
  std::vector<std::string> connect_to;
  // Monotonic clock of the request time limit and of elapsed times.
  std::function<ServiceConfig::Clock::time_point()> now;
  // When set, every connection (each redirect hop included) is checked at connect time
  // against the address actually connected to, and refused when this answers false. A hop
  // sent through a proxy is judged by its destination instead, and its connections to the
  // proxy are admitted (see proxy_environment).
  std::function<bool(const IpAddress&)> connect_filter;
  // When set, the fence of every request: the first address a request connects to decides.
  // If this calls it public, every later connection of the request (each redirect hop and
  // each reused connection included) must go to an address this calls public too, and one
  // that does not fails the request as DestinationRefused before anything is sent there. A
  // request that starts on a non-public address (an intranet page the user typed, a local
  // test double) is not confined. A hop sent through a proxy is judged by its destination.
  std::function<bool(const IpAddress&)> public_fence;
  // The proxy variables of every client (net/proxy.hpp decides, as libcurl would from the
  // environment, whether a proxy applies to a hop's scheme and host); the process environment
  // is never read here, and a client given no variables goes direct. A hop that a proxy
  // applies to goes through it: libcurl is given the proxy's scheme, host and port only, its
  // user name and password set apart, so that no text of libcurl's holds them and it never
  // leaves the proxy out. A proxy whose URL cannot be used (unreadable, or of a scheme libcurl
  // takes for no proxy) fails the hop before anything is sent, and no failure's text holds
  // the proxy's credentials (net/proxy.hpp). With connect_filter or public_fence, the checks
  // judge a proxied hop's destination before it is requested: an address by itself, a name by
  // every address it resolves to here (one refused address refuses the hop), "localhost" as
  // loopback. A name that does not resolve here goes to the proxy, except a local name
  // (is_local_name), which is refused, and a name for a proxy that takes an address
  // (socks4://, socks://, socks5://), which fails as unresolved. Such a proxy is given a
  // judged address, never the name to resolve again. The proxy's own name is looked up here
  // too and libcurl held to its answer: a connection of the hop to one of the addresses the
  // client ever held libcurl to for the proxy's name and port is the proxy's and never refused
  // (libcurl keeps a connection to a proxy alive by its name and port), and one to any other
  // address is judged as a direct one. Hops that no proxy applies to connect directly and are
  // checked at connect time.
  ProxyEnvironment proxy_environment;
  // Resolution of every name that a hop connects to (its destination's, its connect-to host's,
  // its proxy's, and the destination's of a proxy that takes an address) and of proxied
  // destinations that are judged; empty: the operating system's. libcurl is held to its
  // answers and looks up nothing itself (a name beyond ASCII, a connect-to host's included,
  // is looked up in its ASCII form). Each lookup counts within
  // the request's time limit and ends with its abort; an answer is kept 60 s on the client's
  // clock, as libcurl keeps its own. It runs on a thread of its own that may outlive the
  // request (see HostResolver).
  HostResolver resolve;
  // The slots of those lookups left behind (empty: the process's; see LookupSlots).
  std::shared_ptr<LookupSlots> lookup_slots;
  // How a lookup's thread is started (empty: a detached std::thread; see LookupBounds).
  ThreadStarter start_lookup_thread;
  // Answers found for the client before it was made (the lookup that decided a run's fence),
  // kept as its own lookups' answers from when it is built: a non-empty answer for a name (lower
  // case) and port.
  struct KnownAnswer {
    std::string host;
    std::uint16_t port = 0;
    std::vector<IpAddress> addresses;
  };
  std::vector<KnownAnswer> known_answers;

  // When set, looked at while a request runs (at least about once a second, and whenever
  // data moves): true ends the request at once as a Network failure. A crawl's cancel.
  std::function<bool()> abort;
};

// One header line of the final response, the value with surrounding blanks removed and
// otherwise as received (any bytes).
struct HttpHeader {
  std::string name;
  std::string value;
};

enum class HttpMethod { Get, Head };

// Per-request settings.
struct RequestOptions {
  // Replaces the client's time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Body cap in bytes after content decoding; also the cap for a declared length.
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // Request headers of this request. One named like a default header of the client
  // (Accept, Accept-Encoding; ASCII case-insensitive) replaces it. A name or value with
  // control characters fails the request before anything is sent.
  std::vector<HttpHeader> headers;
  // false: the transfer ends as soon as the head of the final response has arrived; the
  // body is neither read nor checked against the cap, and the response body stays empty.
  bool read_body = true;
  // Keep the first max_body_bytes of a longer body and stop reading there, instead of
  // failing (a declared length above the cap is then no failure either).
  bool truncate_at_cap = false;
  // The time limit that a failure's text names (the limit that `timeout` was cut from: a
  // lookup's whole budget, say); empty: the request's own time limit.
  std::optional<std::chrono::milliseconds> stated_limit;
  // With the client's public fence: the request counts as started on a public address, so
  // every connection it makes, its first included, must go to an address the fence calls
  // public. Carries over the fence of an earlier request that this one is made for.
  bool starts_confined = false;
};

// A response read in full.
struct HttpResponse {
  // The URL text of the final response after redirects, as the transport reports it.
  std::string effective_url;
  // Redirect hops followed.
  std::uint32_t redirect_count = 0;
  std::uint16_t status = 0;
  // Headers of the final response only, in received order.
  std::vector<HttpHeader> headers;
  // The body bytes after content decoding.
  std::string body;
  // Whole milliseconds from just before sending until the body was read.
  std::uint64_t elapsed_ms = 0;
  // With a public fence: whether the request counted as started on a public address (its
  // first address was public, or it was sent with starts_confined). Nothing without a fence.
  std::optional<bool> started_public;

  // Every value of the header `name` (ASCII case-insensitive), in received order.
  std::vector<std::string_view> header_values(std::string_view name) const;
};

// Why a request gave no response.
enum class HttpFailureKind {
  Timeout,          // the time limit struck before the final response head arrived
  Network,          // any other transport failure (text: the transport's description)
  DeclaredTooLarge, // the final response declared an exact length above the cap
  DecodedTooLarge,  // the decoded body grew past the cap
  DestinationRefused, // the connect filter or the fence refused the destination's address
};

struct HttpFailure {
  HttpFailureKind kind;
  // Network: the description of the transport error. Timeout: empty when the time ran out at
  // the destination, else what it went in (a name lookup, the proxy, the proxy or the site when
  // they cannot be told apart). Empty for the size kinds.
  std::string text;
  // Nothing of the request went out: DestinationRefused on its first hop, a first hop whose
  // name lookup gave no answer (at_lookup), or a first hop to a destination that a SOCKS4
  // proxy cannot be asked for (it has no IPv4 address).
  bool sent_nothing = false;
  // The failure is the proxy's: its address cannot be used, it could not be reached, it
  // asked for credentials or refused them (407), refused the tunnel, closed the connection
  // or failed the request (the text says which proxy, never its credentials).
  bool at_proxy = false;
  // A name lookup of the hop (its destination's, its connect-to host's or its proxy's) gave
  // no answer: its time limit struck, no slot came free (see LookupSlots) or no thread could be
  // started for it.
  bool at_lookup = false;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one GET for `url` (already serialised) and reads the whole response. Blocking;
  // safe to call from many threads on one client. Redirects are followed by the client.
  HttpResult get(std::string_view url, const RequestOptions& options = {}) const {
    return send(HttpMethod::Get, url, options);
  }
  // The same with another method. A HEAD request never reads a body (read_body is moot),
  // and its redirect hops stay HEAD requests.
  HttpResult send(HttpMethod method, std::string_view url, const RequestOptions& options = {}) const;
  // Sends one POST of `body` with the given Content-Type and reads the whole response. The
  // answer is final: a redirect is returned as it came, never followed with the body.
  HttpResult post(std::string_view url, std::string_view content_type, std::string_view body,
                  const RequestOptions& options = {}) const;

  const HttpClientOptions& options() const { return options_; }
  // Transfer handles waiting in the pool for reuse.
  std::size_t idle_handles() const;

  struct Impl;

 private:
  friend Result<std::shared_ptr<HttpClient>> build_http_client(HttpClientOptions options);
  explicit HttpClient(HttpClientOptions options);

  struct PostBody {
    std::string_view content_type;
    std::string_view body;
  };
  HttpResult perform(HttpMethod method, std::string_view url, const PostBody* post,
                     const RequestOptions& options) const;

  HttpClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

// Builds a client. A user agent with control characters (bytes below 0x20 or 0x7F) is
// refused rather than sent, and so is a connect-to entry with control characters or a host
// that has no ASCII form (its entries are kept as ascii_connect_to_entry gives them); other
// failures carry the HTTP library's description. The error
// is a `Crawl` AppError whose text() is that description, for callers to reword.
Result<HttpClientHandle> build_http_client(HttpClientOptions options);

// The options of page fetches: `user_agent`, the time limit of `services`
// (http_request_timeout), its CA file and connect-to overrides, its clock, its proxy
// variables and its resolver (resolve_host).
HttpClientOptions page_client_options(std::string_view user_agent, const ServiceConfig& services);

// The client of page_client_options(user_agent, services).
Result<HttpClientHandle> build_http_client(std::string_view user_agent,
                                           const ServiceConfig& services);
// The same with an abort check (see HttpClientOptions::abort).
Result<HttpClientHandle> build_http_client(std::string_view user_agent, const ServiceConfig& services,
                                           std::function<bool()> abort);

// Where the client connects for a URL's `host` (its ASCII text in the URL, an IPv6 address in
// brackets) and `port`, given CURLOPT_CONNECT_TO entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
// as the client applies them (their hosts read by ascii_connect_to_entry; an entry it refuses
// never matches): the first entry whose HOST (ASCII case-insensitive; empty matches any) and
// PORT (empty matches any) match gives CONNECT-HOST (brackets removed) and CONNECT-PORT, either
// kept as it was when empty; with no match, `host` (brackets removed) and `port`.
struct ConnectPoint {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const ConnectPoint&, const ConnectPoint&) = default;
};
ConnectPoint connect_point(std::string_view host, std::uint16_t port,
                           const std::vector<std::string>& connect_to);

// A connect-to entry with its HOST and CONNECT-HOST read as a URL's host is read (see
// read_written_host: percent-decoded, a name beyond ASCII in its ASCII form), as libcurl is
// given it; an entry without ":PORT:" after HOST as it is. A `Crawl` error naming the entry when
// a host has no such form.
Result<std::string> ascii_connect_to_entry(const std::string& entry);

// The public-address rule of a configuration: its discovery_address_allowed (the dev host
// lets loopback addresses count as public there), else is_public_address.
std::function<bool(const IpAddress&)> public_address_rule(const ServiceConfig& services);

// The client of build_http_client(user_agent, services) with public_address_rule(services)
// as its fence: a request that starts on a public address never reaches a non-public one.
Result<HttpClientHandle> build_fenced_http_client(std::string_view user_agent,
                                                  const ServiceConfig& services);

}  // namespace palvin::net
