// The forward proxy fixture on plain sockets: one thread per connection, each relaying
// between the client and the origin until one of them closes (or, with connections kept
// alive, passing each request's whole answer back).
#include "support/forward_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "core/ip_address.hpp"
#include "core/text.hpp"

namespace palvin::testing {

namespace {

// Heads longer than this are refused, and in kept-alive mode it also caps how far a Content-Length
// value is parsed.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Every poll waits at most ten seconds, and silence that long ends the read, the relay or the
// connection.
constexpr int kSilenceMs = 10'000;

// MSG_NOSIGNAL turns writing to a closed peer into an error rather than a SIGPIPE. The function
// returns false on any error or when nothing is sent.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A socket address for a literal IPv4 or IPv6 address (brackets removed) and port.
bool socket_address(const std::string& host, int port, sockaddr_storage& out, socklen_t& len) {
  // Accepts only numeric addresses, trying IPv4 first and then IPv6, so a name or a bracketed
  // address yields false. Callers strip brackets and map names before calling.
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// "host:port" (the host possibly in brackets) split at its last colon; port 0 when missing.
std::pair<std::string, int> host_and_port(std::string_view authority, int default_port) {
  // The colon only counts when it lies after any ']'. Examples: "[::1]:8080" gives "[::1]" and
  // 8080, "[::1]" and "a.test" keep default_port, and "a:x" gives port 0.
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return {std::string(authority), default_port};
  }
  int port = 0;
  for (char c : authority.substr(colon + 1)) {
    // A port that passes 65535 mid-parse returns 0. One that passes it on its last digit is
    // returned as is, and connect_origin refuses it.
    if (c < '0' || c > '9' || port > 65535) return {std::string(authority.substr(0, colon)), 0};
    port = port * 10 + (c - '0');
  }
  return {std::string(authority.substr(0, colon)), port};
}

}  // namespace

// A port of 0 lets the system pick one, which getsockname then reads back. A byte written to the
// stop pipe later wakes every poll that watches its read end.
ForwardProxy::ForwardProxy(std::string host, int port) : host_(std::move(host)) {
  sockaddr_storage address{};
  socklen_t len = 0;
  if (!socket_address(host_, port, address, len)) throw std::runtime_error("forward proxy: not an address: " + host_);
  listener_ = ::socket(address.ss_family, SOCK_STREAM, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe(stop_pipe_) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("forward proxy: cannot listen on " + host_);
  }
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len);
  // Reads the port from whichever address family the socket was bound with.
  port_ = ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting down every open client socket under mu_ wakes workers blocked on them. The pipe byte is
// never read, so its read end stays readable and every later poll on it returns too.
ForwardProxy::~ForwardProxy() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  const char byte = 0;
  [[maybe_unused]] const ssize_t w = ::write(stop_pipe_[1], &byte, 1);
  // The acceptor is joined before the workers because it appends to workers_. After it ends, the
  // vector no longer changes while being iterated.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ForwardProxy::url(const std::string& scheme) const {
  const bool v6 = host_.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void ForwardProxy::map_name(std::string name, std::string address) {
  std::lock_guard<std::mutex> g(mu_);
  // Names are stored lowercased, and connect_origin looks them up lowercased, so the mapping
  // ignores case.
  names_[ascii_lowercase(name)] = std::move(address);
}

void ForwardProxy::require_credentials(std::string authorization) {
  std::lock_guard<std::mutex> g(mu_);
  required_authorization_ = std::move(authorization);
}

void ForwardProxy::refuse_tunnels(int status) {
  std::lock_guard<std::mutex> g(mu_);
  tunnel_refusal_ = status;
}

void ForwardProxy::close_without_answer() {
  std::lock_guard<std::mutex> g(mu_);
  close_without_answer_ = true;
}

void ForwardProxy::stay_silent() {
  std::lock_guard<std::mutex> g(mu_);
  silent_ = true;
}

void ForwardProxy::drop_each_second_request() {
  std::lock_guard<std::mutex> g(mu_);
  drop_second_ = true;
}

std::vector<ForwardProxy::Request> ForwardProxy::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

std::size_t ForwardProxy::dropped() const {
  std::lock_guard<std::mutex> g(mu_);
  return dropped_;
}

void ForwardProxy::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried. Only the stop
    // pipe ends the loop.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard<std::mutex> g(mu_);
    // This check runs under the same lock the destructor holds while shutting down sockets. A
    // connection accepted after stopping began is closed here instead of getting a worker that
    // nobody would wake.
    if (stopping_) {
      ::close(client);
      return;
    }
    open_.insert(client);
    workers_.emplace_back([this, client] {
      serve(client);
      // The worker erases and closes its socket under mu_, so the destructor never shuts down a
      // descriptor number that was closed and then reused.
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(client);
      ::close(client);
    });
  }
}

// A mapped name is replaced by its address. Anything else must be a literal address, and the
// function returns -1 for an out-of-range port, an unparsable host or a failed connect.
int ForwardProxy::connect_origin(const std::string& host, int port) const {
  std::string address(without_brackets(host));
  {
    std::lock_guard<std::mutex> g(mu_);
    const auto it = names_.find(ascii_lowercase(address));
    if (it != names_.end()) address = it->second;
  }
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (port <= 0 || port > 65535 || !socket_address(address, port, sa, len)) return -1;
  const int fd = ::socket(sa.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes or errors, ten seconds pass without traffic, or
// the proxy stops. The ends are not half-closed one by one.
void ForwardProxy::relay(int a, int b) const {
  char buffer[16384];
  while (true) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 3, kSilenceMs) <= 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

// `buffered` carries bytes read past one head into the next call. Example: "GET /
// HTTP/1.1\r\nHost: a\r\n\r\nXY" yields a head ending "Host: a\r\n" and leaves "XY" buffered.
bool ForwardProxy::read_head(int fd, std::string& buffered, std::string& head) const {
  char buffer[4096];
  std::size_t head_end = buffered.find("\r\n\r\n");
  while (head_end == std::string::npos) {
    // The size is checked before each read, so a head can pass 64 KiB by at most one 4096-byte
    // read before it is refused.
    if (buffered.size() > kMaxHeadBytes) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, kSilenceMs) <= 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    buffered.append(buffer, static_cast<std::size_t>(n));
    head_end = buffered.find("\r\n\r\n");
  }
  head = buffered.substr(0, head_end + 2);
  buffered.erase(0, head_end + 4);
  return true;
}

// The request sent here ends with Connection: close, so the origin closing marks the end of the
// whole answer. That answer is then reframed for a client whose connection stays open.
bool ForwardProxy::pass_on_kept_alive(int client, int origin, const std::string& request) const {
  if (!send_all(origin, request)) return false;
  std::string response;
  char buffer[16384];
  while (true) {
    pollfd fds[2] = {{origin, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, kSilenceMs) <= 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(origin, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    if (n == 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  // The status line and the origin's header lines but those of its connection; a length of
  // the body when the origin gave none (it ended the body by closing).
  std::string answer;
  bool framed = false;
  // The status line has no colon, so its whole text is taken as the name. It matches none of the
  // names and is always kept.
  for (std::size_t at = 0; at < head_end + 2;) {
    const auto end = response.find("\r\n", at);
    const std::string line = response.substr(at, end - at);
    at = end + 2;
    const std::string name = line.substr(0, line.find(':'));
    if (ascii_iequals(name, "connection") || ascii_iequals(name, "keep-alive")) continue;
    if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding")) framed = true;
    answer += line + "\r\n";
  }
  const std::string_view body = std::string_view(response).substr(head_end + 4);
  // Without a length or a transfer coding the kept-alive client could not find the body's end.
  // Example: a body "hello" gets "Content-Length: 5".
  if (!framed) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return send_all(client, answer + "\r\n") && send_all(client, body);
}

// Serves a SOCKS5 tunnel when drop_each_second_request is on. The first request is passed on and
// answered, and the second head is counted as dropped and closes the connection unanswered.
void ForwardProxy::serve_tunnel_kept_alive(int client, const std::string& host, int port) {
  std::string buffered;
  for (int number = 1;; ++number) {
    std::string head;
    if (!read_head(client, buffered, head)) return;
    if (number == 2) {
      std::lock_guard<std::mutex> g(mu_);
      ++dropped_;
      return;
    }
    // The request as it came but for its connection's header lines (no body: GET and HEAD).
    std::string request;
    for (std::size_t at = 0; at < head.size();) {
      const auto end = head.find("\r\n", at);
      const std::string line = head.substr(at, end - at);
      at = end + 2;
      const std::string name = line.substr(0, line.find(':'));
      if (ascii_iequals(name, "connection") || ascii_iequals(name, "keep-alive")) continue;
      request += line + "\r\n";
    }
    // Opens a new origin connection for each request, because each request tells the origin to
    // close after its answer.
    const int origin = connect_origin(host, port);
    if (origin < 0) return;
    const bool passed = pass_on_kept_alive(client, origin, request + "Connection: close\r\n\r\n");
    ::close(origin);
    if (!passed) return;
  }
}

// Returns true only when exactly `size` bytes arrived. It returns false on a close, an error, ten
// seconds of silence or a stop.
bool ForwardProxy::receive(int fd, char* out, std::size_t size) const {
  while (size > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, kSilenceMs) <= 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ForwardProxy::serve_socks5(int client) {
  // Greeting: version, the methods offered; user name and password (2) is chosen when offered,
  // and any are taken (recorded as "USER:PASSWORD"), else "no authentication".
  unsigned char greeting[2];
  char methods[255];
  // greeting[1] is the count of offered methods, at most 255, so the methods fit the array. The
  // version byte is not checked.
  if (!receive(client, reinterpret_cast<char*>(greeting), 2) || !receive(client, methods, greeting[1])) return;
  const bool with_password = std::string_view(methods, greeting[1]).find('\x02') != std::string_view::npos;
  if (!send_all(client, with_password ? std::string_view("\x05\x02", 2) : std::string_view("\x05\x00", 2))) return;
  std::string credentials;
  if (with_password) {
    // Version 1, the user name and the password, each after its length.
    unsigned char header[2];
    if (!receive(client, reinterpret_cast<char*>(header), 2)) return;
    // header[1] is the user name's length, and header[0] is not checked.
    std::string user(header[1], '\0');
    unsigned char password_length = 0;
    if (!receive(client, user.data(), user.size()) || !receive(client, reinterpret_cast<char*>(&password_length), 1)) {
      return;
    }
    std::string password(password_length, '\0');
    // Status 0 accepts whatever credentials arrived, and the test can check them afterwards
    // through requests().
    if (!receive(client, password.data(), password.size()) || !send_all(client, std::string_view("\x01\x00", 2))) {
      return;
    }
    credentials = user + ":" + password;
  }
  // Request: version, command, reserved, address type, address, port.
  unsigned char fixed[4];
  // Only command 1 (CONNECT) is served. Any other command ends the connection without a reply.
  if (!receive(client, reinterpret_cast<char*>(fixed), 4) || fixed[1] != 1) return;
  std::string host;
  // Address type 1 is four bytes and type 4 is sixteen, both turned into text, with IPv6 bracketed
  // so a target reads like "[::1]:443". Type 3 is a length byte followed by a name.
  if (fixed[3] == 1 || fixed[3] == 4) {
    const bool v6 = fixed[3] == 4;
    unsigned char raw[16];
    char text[INET6_ADDRSTRLEN] = {0};
    if (!receive(client, reinterpret_cast<char*>(raw), v6 ? 16 : 4) ||
        ::inet_ntop(v6 ? AF_INET6 : AF_INET, raw, text, sizeof text) == nullptr) {
      return;
    }
    host = v6 ? "[" + std::string(text) + "]" : text;
  } else if (fixed[3] == 3) {
    unsigned char length = 0;
    if (!receive(client, reinterpret_cast<char*>(&length), 1)) return;
    host.resize(length);
    if (!receive(client, host.data(), length)) return;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!receive(client, reinterpret_cast<char*>(port_bytes), 2)) return;
  // The port is big-endian. Example: the bytes 1 and 187 give 443.
  const int port = port_bytes[0] * 256 + port_bytes[1];
  bool kept_alive = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(Request{"SOCKS5", host + ":" + std::to_string(port), std::move(credentials)});
    kept_alive = drop_second_;
  }
  const int origin = connect_origin(host, port);
  // Reply: succeeded (0) or host unreachable (4), with a bound address of 0.0.0.0:0.
  const char reply[10] = {5, static_cast<char>(origin < 0 ? 4 : 0), 0, 1, 0, 0, 0, 0, 0, 0};
  if (origin < 0) {
    send_all(client, std::string_view(reply, sizeof reply));
    return;
  }
  // This origin connection only proves the target is reachable. In kept-alive mode it is closed,
  // and a new one is opened for each request.
  if (kept_alive) {
    ::close(origin);
    if (send_all(client, std::string_view(reply, sizeof reply))) serve_tunnel_kept_alive(client, host, port);
    return;
  }
  if (send_all(client, std::string_view(reply, sizeof reply))) relay(client, origin);
  ::close(origin);
}

void ForwardProxy::serve(int client) {
  // SOCKS5 opens with its version byte; an HTTP request with a method name.
  char first = 0;
  pollfd first_fds[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  if (::poll(first_fds, 2, kSilenceMs) <= 0 || first_fds[1].revents != 0) return;
  // MSG_PEEK leaves the byte in place, so serve_socks5 reads it again as part of the greeting.
  if (::recv(client, &first, 1, MSG_PEEK) == 1 && first == 5) {
    serve_socks5(client);
    return;
  }
  // Each request of the connection: only its first unless connections are kept alive.
  std::string buffered;
  // number counts requests on this connection. The loop comes back around only in kept-alive mode.
  for (int number = 1;; ++number) {
    std::string head;
    if (!read_head(client, buffered, head)) return;

    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    Request request{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), {}};
    const std::string version = line.substr(sp2 + 1);
    // The header lines to pass on: all but the proxy's own and the connection's.
    std::string passed;
    std::size_t body_length = 0;
    for (std::size_t at = line_end + 2; at < head.size();) {
      const auto end = head.find("\r\n", at);
      const std::string header = head.substr(at, end - at);
      at = end + 2;
      const auto colon = header.find(':');
      const std::string name = header.substr(0, colon);
      std::string_view value =
          colon == std::string::npos ? std::string_view() : std::string_view(header).substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (ascii_iequals(name, "proxy-authorization")) request.proxy_authorization = std::string(value);
      // Digits are read until the first non-digit, and reading stops early once the value passes
      // kMaxHeadBytes.
      if (ascii_iequals(name, "content-length")) {
        for (char c : value) {
          if (c < '0' || c > '9' || body_length > kMaxHeadBytes) break;
          body_length = body_length * 10 + static_cast<std::size_t>(c - '0');
        }
      }
      // These headers are meant for the proxy or for this connection and are not passed on.
      // Proxy-Authorization is recorded above before it is dropped.
      if (ascii_iequals(name, "proxy-authorization") || ascii_iequals(name, "proxy-connection") ||
          ascii_iequals(name, "connection") || ascii_iequals(name, "keep-alive")) {
        continue;
      }
      passed += header + "\r\n";
    }
    std::string required;
    int refusal = 0;
    bool close = false;
    bool silent = false;
    bool kept_alive = false;
    {
      // The settings are copied per request under the lock, so a test's later changes apply from
      // the next request on.
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(request);
      required = required_authorization_;
      refusal = tunnel_refusal_;
      close = close_without_answer_;
      silent = silent_;
      kept_alive = drop_second_;
      if (kept_alive && number == 2) ++dropped_;
    }
    if (close || (kept_alive && number == 2)) return;
    if (silent) {
      // Holds the connection until the client closes it, the silence ends or the proxy stops.
      char ignored[1];
      receive(client, ignored, sizeof ignored);
      return;
    }
    // The header value is compared as exact text with the required one, after its leading spaces
    // were stripped.
    if (!required.empty() && request.proxy_authorization != required) {
      send_all(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // A refusal applies only to CONNECT. Example: a status of 403 sends "HTTP/1.1 403 Refused".
    if (request.method == "CONNECT" && refusal != 0) {
      send_all(client,
               "HTTP/1.1 " + std::to_string(refusal) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }

    if (request.method == "CONNECT") {
      // A CONNECT target without a port gets port 0, which connect_origin refuses, so the client
      // receives a 502.
      const auto [host, port] = host_and_port(request.target, 0);
      const int origin = connect_origin(host, port);
      if (origin < 0) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      // Header lines of the proxy's own, as real proxies send them: the tunnel's answer is not
      // the site's, and none of them may pass for the site's headers.
      if (send_all(client,
                   "HTTP/1.1 200 Connection established\r\nProxy-Agent: forward-proxy-fixture\r\n"
                   "Content-Type: text/x-proxy\r\n\r\n") &&
          send_all(origin, buffered)) {
        // Bytes the client sent after the CONNECT head are forwarded to the origin before relaying
        // begins, so nothing read ahead is lost.
        relay(client, origin);
      }
      ::close(origin);
      return;
    }

    constexpr std::string_view kHttp = "http://";
    // Only absolute-form targets are served. Example: "GET /a HTTP/1.1" sent to the proxy gets a
    // 400.
    if (request.target.compare(0, kHttp.size(), kHttp) != 0) {
      send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string after_scheme = request.target.substr(kHttp.size());
    const auto path_start = after_scheme.find_first_of("/?");
    const std::string authority = after_scheme.substr(0, path_start);
    const std::string path = path_start == std::string::npos ? "/" : after_scheme.substr(path_start);
    const auto [host, port] = host_and_port(authority, 80);
    const int origin = connect_origin(host, port);
    if (origin < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // The request is rewritten in origin form with Connection: close added, so the origin ends the
    // connection after its answer.
    const std::string forwarded =
        request.method + " " + path + " " + version + "\r\n" + passed + "Connection: close\r\n\r\n";
    if (!kept_alive) {
      // Buffered bytes, such as the start of a body, follow the head before relaying begins.
      if (send_all(origin, forwarded) && send_all(origin, buffered)) relay(client, origin);
      ::close(origin);
      return;
    }
    // Kept alive: the request's body (by its Content-Length) is passed on with it, and what
    // follows it is the next request's.
    while (buffered.size() < body_length) {
      char more[4096];
      const std::size_t want = std::min(sizeof more, body_length - buffered.size());
      if (!receive(client, more, want)) break;
      buffered.append(more, want);
    }
    const std::size_t body_size = std::min(body_length, buffered.size());
    const bool answered = body_size == body_length &&
                          pass_on_kept_alive(client, origin, forwarded + buffered.substr(0, body_size));
    // Bytes after the body stay buffered and form the start of the next request's head.
    buffered.erase(0, body_size);
    ::close(origin);
    if (!answered) return;
  }
}

}  // namespace palvin::testing
