// Internals of the HTTP client, visible to tests: the pool of transfer handles, the address
// checks of a request's connections, and the state of one transfer as the transport's header
// and body callbacks feed it.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "net/http_client.hpp"

namespace palvin::net::detail {

// The statuses whose Location the client follows: 301, 302, 303, 307 and 308.
bool is_redirect_status(int status);

// The request's header lines: the client's defaults ("Name: value") except those that a
// request header of the same name (ASCII case-insensitive) replaces, then the request's
// headers in order. Nothing when a request header name or value holds control characters
// or the name is empty or holds a colon or blank.
std::optional<std::vector<std::string>> request_header_lines(
    const std::vector<std::string>& default_lines, const std::vector<HttpHeader>& request_headers);

// Reusable transfer handles (each keeps its connections alive between requests). A handle is
// only ever held through a Lease, which gives it back however its scope is left.
class HandlePool {
 public:
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

   private:
    friend class HandlePool;
    Lease(HandlePool* pool, CURL* handle) : pool_(pool), handle_(handle) {}
    void give_back();

    HandlePool* pool_ = nullptr;
    CURL* handle_ = nullptr;
  };

  // Keeps at most `max_idle` handles for reuse; handles given back beyond that are closed.
  explicit HandlePool(std::size_t max_idle) : max_idle_(max_idle) {}
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  // Every lease must have ended.
  ~HandlePool();

  // An idle handle, or a new one; an empty lease when the transport cannot create one.
  Lease acquire();
  // Handles waiting for reuse.
  std::size_t idle_count() const;

 private:
  // Clears the handle's options (no pointer into a finished request stays in it) and keeps
  // it for reuse, or closes it when the pool is full.
  void give_back(CURL* handle);

  std::size_t max_idle_;
  mutable std::mutex mu_;
  std::vector<CURL*> idle_;
};

// The sockets that libcurl opens for a client's connections, and which of them reached their
// peer: libcurl closes the connection of a hop that failed before its request went out, and a
// socket that was connected by then tells a peer that took the connection from one that never
// did. Safe from many threads; it must outlive every connection of the client.
class SocketLedger {
 public:
  // The sockets of one hop, from its construction to its end.
  class Hop {
   public:
    explicit Hop(SocketLedger& ledger) : ledger_(ledger), token_(ledger.begin_hop()) {}
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;
    ~Hop() { ledger_.end_hop(token_); }
    std::uint64_t token() const { return token_; }
    // Whether a socket of the hop was connected: when libcurl closed it, or now.
    bool reached() const { return ledger_.reached(token_); }

   private:
    SocketLedger& ledger_;
    std::uint64_t token_;
  };

  // A socket opened for the hop `hop` (a token of Hop).
  void opened(int fd, std::uint64_t hop) noexcept;
  // Right before `fd` is closed.
  void closing(int fd) noexcept;

 private:
  std::uint64_t begin_hop();
  bool reached(std::uint64_t hop);
  void end_hop(std::uint64_t hop) noexcept;

  std::mutex mu_;
  // Open sockets and their hop (0: a hop that has ended).
  std::map<int, std::uint64_t> open_;
  // Hops in progress that have a connected socket.
  std::set<std::uint64_t> reached_;
  std::uint64_t next_ = 1;
};

// Whether the socket is connected to a peer (one that has since closed its side included).
bool socket_connected(int fd);

// The address checks of one request (the connect filter and the fence), shared by the
// socket-open callback (new connections) and the pre-request callback (every connection,
// reused ones included), and what the hop's connections did.
struct ConnectCheck {
  const std::function<bool(const IpAddress&)>* allowed = nullptr;
  const std::function<bool(const IpAddress&)>* is_public = nullptr;
  // Whether the first address of the request was public (set once it is known).
  std::optional<bool> started_public;
  // Some address was refused during this hop.
  bool refused = false;
  // Every address held for the proxy this hop goes through, whose destination was judged
  // before it (libcurl is held to its name's answers, and reuses a kept-alive connection to the
  // proxy made at any of them; see HopMemory): a connection to one of them is the proxy's and
  // is not checked; any other is judged as a direct one. Empty for a direct hop.
  std::vector<IpAddress> proxy_addresses;
  // The client's socket ledger and the hop's token in it.
  SocketLedger* ledger = nullptr;
  std::uint64_t hop = 0;
  // The hop opened a connection of its own (else it used a kept-alive one).
  bool opened = false;
  // A connection was ready (its tunnel made, if any) and the request was about to be sent on
  // it, since the hop's last new connection was opened.
  bool request_started = false;

  bool checks() const { return allowed != nullptr || is_public != nullptr; }

  // A connection about to be used for the hop.
  bool admits(const IpAddress& ip) {
    if (std::find(proxy_addresses.begin(), proxy_addresses.end(), ip) != proxy_addresses.end()) return true;
    return admits_destination({ip});
  }

  // A destination reached at `addresses` (every one must pass; none: a name that does not
  // resolve here, which goes to a proxy and counts as public).
  bool admits_destination(const std::vector<IpAddress>& addresses) {
    if (allowed != nullptr) {
      for (const auto& ip : addresses) {
        if (!(*allowed)(ip)) return false;
      }
    }
    if (is_public != nullptr) {
      const bool all_public =
          std::all_of(addresses.begin(), addresses.end(), [this](const IpAddress& ip) { return (*is_public)(ip); });
      if (!started_public) {
        started_public = all_public;
      } else if (*started_public && !all_public) {
        return false;
      }
    }
    return true;
  }
};

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // Keep the body's first max_body_bytes instead of failing past the cap.
  bool truncate_at_cap = false;
  // The body was cut at the cap (truncate_at_cap); the transfer stopped on purpose.
  bool truncated = false;
  // Whether redirect answers with a Location are hops the client follows.
  bool follows_redirects = true;
  // false: the first body byte of the final response ends the transfer (see stopped_at_body).
  bool keep_body = true;
  // Set when keep_body is false and the final response started its body: the transfer was
  // ended on purpose and its response is complete as far as the caller wants it.
  bool stopped_at_body = false;

  // Headers of the response being received; cleared at each status line.
  std::vector<HttpHeader> headers;
  int status = 0;
  bool has_location = false;
  // The head of the final response has been read completely.
  bool final_head_done = false;
  std::string body;
  // Set when a size cap or undecodable gzip data stopped the transfer.
  std::optional<HttpFailureKind> failure;
  std::string failure_text;
  // An exception thrown in a callback, rethrown once the transport has returned (exceptions
  // must not cross its C frames).
  std::exception_ptr error;

  // One header line as received, with its line break ("HTTP/1.1 200 OK\r\n", "\r\n").
  void on_header_line(std::string_view line);
  // One chunk of decoded body; false stops the transfer (cap exceeded).
  bool on_body(std::string_view chunk);
  // After the transport reports the transfer complete: false (with a Network failure set)
  // when a gzip body ended before its stream did.
  bool on_complete();

 private:
  void on_head_end();
  bool append(std::string_view decoded);
  bool inflate_chunk(std::string_view chunk);

  // The final response is gzip-coded and decoded here (other codings pass as received).
  bool gzip_ = false;
  bool gzip_started_ = false;
  bool gzip_ended_ = false;
  z_stream zs_{};
};

}  // namespace palvin::net::detail
