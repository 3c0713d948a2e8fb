// A proxied request's failure names the party by what its connection did: a proxy whose
// connection was never made could not be reached, one that took it and stayed silent did not
// answer, and what happens past a tunnel that was made (or on a kept-alive connection) is the
// site's, or, for an http:// request sent to an HTTP proxy as it is, the site's and the proxy's
// together. A connect-to entry that moves an http:// request makes libcurl tunnel it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "net/hop_route.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

// A loopback listener whose every connection is served, on a thread of its own, by a script of
// the test's. The script's reads end when the client closes or the peer stops.
class ScriptedPeer {
 public:
  using Script = std::function<void(ScriptedPeer& peer, int fd)>;

  ScriptedPeer(const std::string& host, Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << host;
      return;
    }
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedPeer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    close(listener_);
    std::vector<std::thread> threads;
    {
      const std::lock_guard<std::mutex> lock(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (int fd : fds_) close(fd);
  }

  int port() const { return port_; }
  int connections() const { return connections_.load(); }

  // The next request head of the connection (through its blank line); "" when the client closed
  // first or the peer stops.
  std::string read_head(int fd) {
    std::string head;
    char c = 0;
    while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
      if (!wait_readable(fd) || recv(fd, &c, 1, 0) != 1) return {};
      head += c;
    }
    return head;
  }
  // Exactly `n` bytes, or "" when the connection ends first.
  std::string read_bytes(int fd, std::size_t n) {
    std::string out;
    char c = 0;
    while (out.size() < n) {
      if (!wait_readable(fd) || recv(fd, &c, 1, 0) != 1) return {};
      out += c;
    }
    return out;
  }
  static void send_text(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  // Says nothing until the client closes or the peer stops.
  void stay_silent(int fd) {
    char c = 0;
    while (wait_readable(fd) && recv(fd, &c, 1, 0) == 1) {
    }
  }

 private:
  bool wait_readable(int fd) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int n = poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void accept_loop() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      connections_.fetch_add(1);
      const std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(fd);
      // The script's end closes the connection (the socket itself is released at the end).
      threads_.emplace_back([this, fd] {
        script_(*this, fd);
        shutdown(fd, SHUT_RDWR);
      });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

HttpClientHandle client_through(const std::string& proxy_url, std::chrono::milliseconds timeout,
                                std::vector<std::string> connect_to = {}) {
  HttpClientOptions options;
  options.user_agent = "test";
  options.timeout = timeout;
  options.connect_to = std::move(connect_to);
  options.proxy_environment.variables = {{"http_proxy", proxy_url}, {"https_proxy", proxy_url}};
  return *build_http_client(std::move(options));
}

HttpFailure failure_of(const HttpResult& r) {
  EXPECT_TRUE(std::holds_alternative<HttpFailure>(r));
  if (const auto* failure = std::get_if<HttpFailure>(&r)) return *failure;
  return HttpFailure{HttpFailureKind::Network, "(a response)"};
}

// A redirect answered on a kept-alive connection to an HTTP proxy, then silence for its target:
// the proxy was reached and took the request, so it is not said to be unreachable, whether the
// target is on the same site or a name only the proxy could look up.
TEST(ProxyParty, ASilentAnswerOnAKeptAliveProxyConnectionIsNamedWithTheSite) {
  for (const std::string location : {"/slow", "http://only-the-proxy-knows.test/slow"}) {
    SCOPED_TRACE(location);
    ScriptedPeer proxy("127.0.0.1", [location](ScriptedPeer& peer, int fd) {
      if (peer.read_head(fd).empty()) return;
      ScriptedPeer::send_text(fd, "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
                                      "\r\nContent-Length: 0\r\n\r\n");
      peer.stay_silent(fd);
    });
    const auto client = client_through("http://127.0.0.1:" + std::to_string(proxy.port()), std::chrono::seconds(1));
    const HttpFailure failure = failure_of(client->get("http://site.test/"));
    EXPECT_EQ(failure.kind, HttpFailureKind::Timeout);
    EXPECT_EQ(failure.text, "The website did not respond through the proxy at 127.0.0.1:" +
                                std::to_string(proxy.port()) + " within 1 second.");
    EXPECT_FALSE(failure.at_proxy);
    EXPECT_EQ(proxy.connections(), 1);  // the redirect's target went on the kept-alive connection
  }
}

// A proxy that takes the connection and never answers its tunnel request or handshake did not
// answer; one whose connection is never made could not be reached.
TEST(ProxyParty, AProxyThatTookTheConnectionAndStayedSilentDidNotAnswer) {
  ForwardProxy http_proxy;
  http_proxy.stay_silent();
  // SOCKS5: silent from the greeting on, or after choosing "no authentication".
  ScriptedPeer socks_mute("127.0.0.1", [](ScriptedPeer& peer, int fd) { peer.stay_silent(fd); });
  ScriptedPeer socks_greets("127.0.0.1", [](ScriptedPeer& peer, int fd) {
    const std::string hello = peer.read_bytes(fd, 2);
    if (hello.size() != 2 || peer.read_bytes(fd, static_cast<unsigned char>(hello[1])).empty()) return;
    ScriptedPeer::send_text(fd, std::string("\x05\x00", 2));
    peer.stay_silent(fd);
  });
  struct Case {
    const char* why;
    std::string proxy;
    std::string url;
    int port;
  };
  const Case cases[] = {
      {"an https:// request's CONNECT", http_proxy.url(), "https://site.test/", http_proxy.port()},
      {"a SOCKS5 greeting", "socks5h://127.0.0.1:" + std::to_string(socks_mute.port()), "http://site.test/",
       socks_mute.port()},
      {"a SOCKS5 connect request", "socks5h://127.0.0.1:" + std::to_string(socks_greets.port()), "http://site.test/",
       socks_greets.port()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const HttpFailure failure = failure_of(client_through(c.proxy, std::chrono::seconds(1))->get(c.url));
    EXPECT_EQ(failure.kind, HttpFailureKind::Timeout);
    EXPECT_EQ(failure.text, "The proxy at 127.0.0.1:" + std::to_string(c.port) + " did not answer within 1 second.");
    EXPECT_TRUE(failure.at_proxy);
  }
}

// A listener whose queue of connections is full drops further connection attempts unanswered,
// so a connection to it is never made.
TEST(ProxyParty, AProxyWhoseConnectionIsNeverMadeCouldNotBeReached) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  // Fill the queue: connections that are never accepted (the first attempts complete, in the
  // queue; later ones wait for an answer that does not come).
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  for (const char* url : {"http://site.test/", "https://site.test/"}) {
    SCOPED_TRACE(url);
    const HttpFailure failure =
        failure_of(client_through("http://127.0.0.1:" + std::to_string(port), std::chrono::seconds(1))->get(url));
    EXPECT_EQ(failure.kind, HttpFailureKind::Timeout);
    EXPECT_EQ(failure.text, "The proxy at 127.0.0.1:" + std::to_string(port) + " could not be reached within 1 second.");
    EXPECT_TRUE(failure.at_proxy);
  }
  for (int fd : fillers) close(fd);
  close(listener);
}

// Past a tunnel that was made, a site that closes the connection without an answer is the
// site's: on a kept-alive SOCKS5 tunnel (and libcurl's retry on a new one) as on a first one.
TEST(ProxyParty, ASiteThatClosesAReusedTunnelIsNotTheProxys) {
  std::atomic<int> served{0};
  ScriptedPeer origin("127.0.0.2", [&served](ScriptedPeer& peer, int fd) {
    // The first request overall is answered on a kept-alive connection; every later one is met
    // by a close.
    while (!peer.read_head(fd).empty()) {
      if (served.fetch_add(1) > 0) return;
      ScriptedPeer::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  ForwardProxy proxy;
  const auto client = client_through(proxy.url("socks5"), std::chrono::seconds(5));
  const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/";
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(url)));
  const HttpFailure failure = failure_of(client->get(url));
  EXPECT_EQ(failure.kind, HttpFailureKind::Network);
  EXPECT_FALSE(failure.at_proxy) << failure.text;
  EXPECT_EQ(failure.text.find("The proxy at"), std::string::npos) << failure.text;
}

// libcurl tunnels an http:// request through an HTTP proxy when the connect-to entry that
// applies names another host or another port (a CONNECT to them), and sends it to the proxy as
// it is when the entry names the URL's own host (in any case) and port. A site that reads the
// request and closes is the site's past such a tunnel; on the proxy's own connection it cannot
// be told from the proxy, which is the peer.
TEST(ProxyParty, ASiteThatClosesPastAConnectToTunnelIsNotTheProxys) {
  ScriptedPeer site("127.0.0.2", [](ScriptedPeer& peer, int fd) { peer.read_head(fd); });
  ForwardProxy proxy;
  proxy.map_name("site.test", "127.0.0.2");
  const std::string p = std::to_string(site.port());
  const std::string proxy_closed =
      "The proxy at 127.0.0.1:" + std::to_string(proxy.port()) + " closed the connection without an answer.";
  struct Case {
    const char* why;
    std::string url;
    std::string entry;
    std::string asked;  // what the proxy was asked for
    std::string text;
    bool at_proxy;
  };
  const Case cases[] = {
      {"another host", "http://site.test:" + p + "/", "site.test:" + p + ":127.0.0.2:" + p, "CONNECT 127.0.0.2:" + p,
       "Empty reply from server", false},
      {"another port", "http://127.0.0.2:1/", "127.0.0.2:1:127.0.0.2:" + p, "CONNECT 127.0.0.2:" + p,
       "Empty reply from server", false},
      {"the same host and port", "http://127.0.0.2:" + p + "/", "127.0.0.2:" + p + ":127.0.0.2:" + p,
       "GET http://127.0.0.2:" + p + "/", proxy_closed, true},
      {"the same host in another case", "http://site.test:" + p + "/", "SITE.test:" + p + ":Site.Test:" + p,
       "GET http://site.test:" + p + "/", proxy_closed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::size_t before = proxy.requests().size();
    const HttpFailure failure = failure_of(client_through(proxy.url(), std::chrono::seconds(5), {c.entry})->get(c.url));
    ASSERT_EQ(proxy.requests().size(), before + 1);
    EXPECT_EQ(proxy.requests().back().method + " " + proxy.requests().back().target, c.asked);
    EXPECT_EQ(failure.kind, HttpFailureKind::Network);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(failure.at_proxy, c.at_proxy);
  }
}

// On a kept-alive connect-to tunnel through an HTTP proxy (no CONNECT in the transfer), what the
// site does is the site's: its silence is a timeout at the destination, and its close (met
// again on the new tunnel of libcurl's retry) libcurl's failure.
TEST(ProxyParty, WhatASiteDoesOnAReusedConnectToTunnelIsTheSites) {
  struct Case {
    const char* why;
    bool silent;
    HttpFailureKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"a silent site", true, HttpFailureKind::Timeout, ""},
      {"a site that closes", false, HttpFailureKind::Network, "Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::atomic<int> served{0};
    // The first request overall is answered on a kept-alive connection; every later one is met
    // by silence or a close.
    ScriptedPeer site("127.0.0.2", [&served, silent = c.silent](ScriptedPeer& peer, int fd) {
      while (!peer.read_head(fd).empty()) {
        if (served.fetch_add(1) > 0) {
          if (silent) peer.stay_silent(fd);
          return;
        }
        ScriptedPeer::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    });
    ForwardProxy proxy;
    const std::string p = std::to_string(site.port());
    const auto client = client_through(proxy.url(), std::chrono::seconds(1), {"site.test:" + p + ":127.0.0.2:" + p});
    const std::string url = "http://site.test:" + p + "/";
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(client->get(url)));
    const HttpFailure failure = failure_of(client->get(url));
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_FALSE(failure.at_proxy);
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().front().method, "CONNECT");
  }
}

// A URL fault that libcurl finds in a proxied hop is in what it was given of the proxy (the
// request's URL and connect-to hosts were read before they were given): the proxy was never
// asked anything, so it is not said to have failed the request.
TEST(ProxyParty, AUrlFaultOfAProxiedHopSaysTheProxyCannotBeUsed) {
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  detail::Transfer transfer;
  ProxyAddress proxy;
  proxy.scheme = "http";
  proxy.host = "proxy.test";
  proxy.port = 3128;
  const auto failure = detail::failure_at_proxy(h, CURLE_URL_MALFORMAT, transfer, detail::HopConnection{}, proxy, "http",
                                                false, "Bad hostname", 0, std::chrono::seconds(1));
  curl_easy_cleanup(h);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, HttpFailureKind::Network);
  EXPECT_EQ(failure->text, "The proxy at proxy.test:3128 cannot be used (Bad hostname).");
  EXPECT_TRUE(failure->at_proxy);
}

}  // namespace
}  // namespace palvin::net
