// A loopback HTTP server for tests that fetch: fixed responses per path, redirect chains,
// gzip bodies, lying Content-Length values, slow or stalled bodies and arbitrary headers.
//
// Usage:
//   FixtureServer site;                       // 127.0.0.1, a free port
//   FixtureServer other("127.0.0.2");         // a second host (another site for the audits)
//   site.set("/", FixtureResponse::html("<title>Home</title>"));
//   site.set("/old", FixtureResponse::redirect("/new", 301));
//   site.redirect_chain("/r", 5, "/end");     // /r0 -> /r1 -> ... -> /r4 -> /end
//   site.set("/robots.txt", {.body = "User-agent: *\n", .content_type = "text/plain"});
//   fetch(site.url("/"));                     // "http://127.0.0.1:PORT/"
//   site.requests();                          // what arrived, for assertions
//   FixtureServer secure("127.0.0.1", make_test_tls(dir));  // HTTPS with a test CA
//
// Paths are matched exactly on the request path without its query ("/a?x=1" → "/a"),
// unless a response is set for the path with its query. Unknown paths answer 404 with a
// short text body. Responses can be changed while the server runs. The server binds only
// the given loopback address and stops (ending stalled responses) when destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_tls.hpp"

namespace httplib {
class Server;
}

namespace palvin::testing {

struct FixtureResponse {
  int status = 200;
  // The body as it is meant to be read (before gzip when `gzip` is set).
  std::string body{};
  // Sent as Content-Type; nothing sends none.
  std::optional<std::string> content_type = "text/html; charset=utf-8";
  // Extra header lines sent as given, in order; repeated names give repeated lines and the
  // values may hold any bytes except CR and LF.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Compress the body with gzip and send "Content-Encoding: gzip".
  bool gzip = false;
  // Send the body with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
  // Declare this Content-Length instead of the real size: more than the body makes the
  // server close the connection after the body; less sends only that many bytes.
  std::optional<std::uint64_t> declared_length{};
  // After this many body bytes, pause for `stall_for` (or until the server stops), then
  // send the rest.
  std::optional<std::size_t> stall_after_bytes{};
  std::chrono::milliseconds stall_for{60'000};
  // Pause this long before sending anything (the head included).
  std::chrono::milliseconds delay_head{0};

  static FixtureResponse html(std::string body, int status = 200);
  static FixtureResponse text(std::string body, std::string content_type = "text/plain");
  // A redirect to `location` (absolute or relative) with an empty body.
  static FixtureResponse redirect(std::string location, int status = 302);
};

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers{};

  // The first value of the header `name` (ASCII case-insensitive), or "".
  std::string header(std::string_view name) const;
};

class FixtureServer {
 public:
  // Binds `host` (a loopback address) on a free port and starts serving plain HTTP, or
  // HTTPS with the certificate of `tls` (see test_tls.hpp).
  explicit FixtureServer(std::string host = "127.0.0.1",
                         std::optional<TestTls> tls = std::nullopt);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "http://HOST:PORT" (or "https://…" with TLS)
  std::string origin() const;
  // origin() + path
  std::string url(std::string_view path) const;

  // The response for `path` (or "path?query").
  void set(std::string path, FixtureResponse response);
  // A response computed per request.
  void set_handler(std::string path, std::function<FixtureResponse(const ReceivedRequest&)> fn);
  // `hops` redirects: prefix0 → prefix1 → … → prefix{hops-1} → `final_path`, each a 302
  // with a relative Location. Requesting prefix0 takes `hops` redirects to reach the end.
  void redirect_chain(const std::string& prefix, int hops, const std::string& final_path);

  // Every request received so far, in arrival order.
  std::vector<ReceivedRequest> requests() const;
  // How many requests asked for `path`.
  std::size_t hits(std::string_view path) const;

 private:
  struct Route {
    std::function<FixtureResponse(const ReceivedRequest&)> fn;
  };
  std::optional<Route> route_for(const std::string& target, const std::string& path) const;
  void wait_stall(std::chrono::milliseconds d);

  std::string host_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<ReceivedRequest> requests_;
};

// `data` compressed as a gzip member.
std::string gzip_compress(std::string_view data);

}  // namespace palvin::testing
