// A forward HTTP proxy on loopback for tests: absolute-form requests for http:// URLs, sent
// on to the origin in origin form (one request per connection, unless connections are kept
// alive: see drop_each_second_request), and CONNECT tunnels for
// https://. On the same port it is a SOCKS5 proxy too (CONNECT only; the destination asked
// for by address or by name; any user name and password taken). It reaches an origin at the address in the
// request or, for a name, at the address the test maps that name to (a name it cannot map
// gets 502, or SOCKS5's "host unreachable"): it never resolves names itself. Every request it
// takes is recorded.
//
// Usage:
//   ForwardProxy proxy;                        // 127.0.0.1, a free port
//   proxy.map_name("site.test", "127.0.0.2");  // site.test:PORT → 127.0.0.2:PORT
//   services.proxy_environment.variables["http_proxy"] = proxy.url();  // or url("socks5h")
//   proxy.requests();                          // what it was asked for
//   proxy.require_credentials("Basic dTpw");   // 407 unless Proxy-Authorization is this
//   proxy.refuse_tunnels(403);                 // every CONNECT answered 403
//   proxy.close_without_answer();              // every HTTP request head met by a close
//   proxy.stay_silent();                       // every HTTP request head met by silence
//   proxy.drop_each_second_request();          // connections kept alive, closed at their 2nd request
//
// Bounded: a request head of at most 64 KiB, and a connection that is silent for 10 s both
// ways is closed. The proxy stops (closing every connection) when destroyed.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace palvin::testing {

class ForwardProxy {
 public:
  // One request as the proxy took it.
  struct Request {
    std::string method;               // "SOCKS5" for a SOCKS5 connection
    std::string target;               // absolute URL, or host:port for CONNECT and SOCKS5
                                      // (an IPv6 address in brackets, a name as asked for)
    std::string proxy_authorization;  // the header's value, or ""; SOCKS5: "USER:PASSWORD" as
                                      // sent, or "" without authentication
  };

  // Binds `host` (a loopback address) on `port` (0: a free port).
  explicit ForwardProxy(std::string host = "127.0.0.1", int port = 0);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "SCHEME://HOST:PORT" (an IPv6 host in brackets); SCHEME "socks5" or "socks5h" for SOCKS5.
  std::string url(const std::string& scheme = "http") const;

  // Requests for `name` (ASCII case-insensitive) go to `address` on the requested port.
  void map_name(std::string name, std::string address);

  // Every request taken so far, in arrival order.
  std::vector<Request> requests() const;
  // How many connections were closed at their second request so far (drop_each_second_request;
  // inside SOCKS5 connections too): none unless a client kept a connection alive.
  std::size_t dropped() const;

  // From now on an HTTP request or CONNECT whose Proxy-Authorization is not `authorization`
  // is answered 407 (with a Basic challenge) and goes no further.
  void require_credentials(std::string authorization);
  // From now on every CONNECT is answered `status` and goes no further.
  void refuse_tunnels(int status);
  // From now on every HTTP request (CONNECT included) is taken, then its connection closed
  // without an answer.
  void close_without_answer();
  // From now on every HTTP request (CONNECT included) is taken and never answered: its
  // connection stays open until the client closes it.
  void stay_silent();
  // From now on connections are kept alive, as a proxy keeps them, and each one is closed
  // without an answer once it has brought its second request (which is recorded), as a proxy
  // closing an idle connection while a request is on its way. Applies to http:// requests
  // (each passed on to the origin on a connection of its own, its answer sent back with its
  // length) and to the requests inside a SOCKS5 connection (whose handshake is what is
  // recorded); a CONNECT tunnel stays its connection's only request.
  void drop_each_second_request();

 private:
  void accept_loop();
  void serve(int client);
  void serve_socks5(int client);
  // The HTTP requests of a SOCKS5 connection to host:port kept alive (drop_each_second_request).
  void serve_tunnel_kept_alive(int client, const std::string& host, int port);
  // Exactly `size` bytes from `fd` into `out`; false when it closes, stays silent or the
  // proxy stops.
  bool receive(int fd, char* out, std::size_t size) const;
  // The next request head from `fd` after what `buffered` already holds, up to its last line's
  // CRLF (the empty line left out), and what came after it left in `buffered`; false when the
  // connection closes, stays silent, the head grows past its bound or the proxy stops.
  bool read_head(int fd, std::string& buffered, std::string& head) const;
  // `request` (a whole request, asking for "Connection: close") sent to `origin`, its answer
  // read until the origin closes and sent to `client` with its length and without the
  // origin's Connection header, so that the client can keep the connection; false on failure.
  bool pass_on_kept_alive(int client, int origin, const std::string& request) const;
  // A connected socket to host:port (a literal or a mapped name), or -1.
  int connect_origin(const std::string& host, int port) const;
  void relay(int a, int b) const;

  std::string host_;
  int port_ = 0;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;

  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, std::string> names_;
  std::string required_authorization_;  // empty: none asked for
  int tunnel_refusal_ = 0;              // 0: tunnels are made
  bool close_without_answer_ = false;
  bool silent_ = false;
  bool drop_second_ = false;
  std::size_t dropped_ = 0;
  std::vector<Request> requests_;
  std::set<int> open_;  // sockets of connections being served, shut down when stopping
  std::vector<std::thread> workers_;
};

}  // namespace palvin::testing
