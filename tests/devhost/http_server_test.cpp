// The dev host's HTTP server run in the test's process on loopback: how strictly it reads a
// request head and a chunked body, and the body deadline that frees a connection held by a
// client that sends its body a byte at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "tools/devhost/http_server.hpp"

namespace palvin::testing {
namespace {

using devhost::HttpRequest;
using devhost::HttpRespond;
using devhost::HttpServer;
using devhost::HttpServerLimits;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using namespace std::string_literals;

// A server answering every complete request 200 with its body, serving on its own thread.
class RunningServer {
 public:
  explicit RunningServer(HttpServerLimits limits = {})
      : server_([](HttpRequest&& req, HttpRespond respond) { respond(devhost::plain_reply(200, req.body)); },
                limits) {
    port_ = server_.listen_on("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }

 private:
  HttpServer server_;
  int port_ = -1;
  std::thread thread_;
};

TEST(HttpServerStrictRead, RawRequestTable) {
  RunningServer server;
  ASSERT_GT(server.port(), 0);
  struct Case {
    const char* why;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      // Field lines.
      {"plain request", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", "200"},
      {"white space around a value", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \t2 \r\n\r\n{}", "200"},
      {"space before the colon of Content-Length",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 2\r\n\r\n{}", "400"},
      {"space before the colon of Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "400"},
      {"tab before the colon", "GET / HTTP/1.1\r\nHost\t: h\r\n\r\n", "400"},
      {"field name that is not a token", "GET / HTTP/1.1\r\nHost: h\r\nX(A): 1\r\n\r\n", "400"},
      {"empty field name", "GET / HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", "400"},
      {"field line without a colon", "GET / HTTP/1.1\r\nHost: h\r\nX-A\r\n\r\n", "400"},
      {"folded field line", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", "400"},
      {"lone LF inside a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\nX-B: 2\r\n\r\n", "400"},
      {"lone CR inside a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\rX-B: 2\r\n\r\n", "400"},
      {"NUL inside a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\0 2\r\n\r\n"s, "400"},
      {"other control character inside a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\x01\r\n\r\n", "400"},
      {"lone LFs as line ends (answered at once)", "GET / HTTP/1.1\nHost: h\n\n", "400"},
      {"empty line before the request line", "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "200"},
      // Host and Origin.
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", "400"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "200"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: h\r\nHost: evil\r\n\r\n", "400"},
      {"two Host fields named in other cases", "GET / HTTP/1.1\r\nhost: h\r\nHOST: h\r\n\r\n", "400"},
      {"two Origin fields", "GET / HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\nOrigin: http://evil\r\n\r\n", "400"},
      // The request line.
      {"method that is not a token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
      {"control character in the target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
      {"two spaces after the method", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
      // Chunked bodies.
      {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "200"},
      {"chunk extension after white space",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2 ;x=1\r\n{}\r\n0\r\n\r\n", "200"},
      {"space before a chunk size",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n 2\r\n{}\r\n0\r\n\r\n", "400"},
      {"space after a chunk size",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2 \r\n{}\r\n0\r\n\r\n", "400"},
      {"chunk size with a sign", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n+2\r\n{}\r\n0\r\n\r\n",
       "400"},
      {"lone LF ending a chunk size",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\n{}\r\n0\r\n\r\n", "400"},
      {"control character in a chunk extension",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2;x=\x01\r\n{}\r\n0\r\n\r\n", "400"},
      {"trailer field with space before its colon",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-T : 1\r\n\r\n", "400"},
      {"chunked named twice",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "400"},
      {"HTTP/1.0 request with a chunked body",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all(c.request));
    // Only a guard against a hang: every answer is due at once, the head deadline is 10 s.
    const std::string answer = client.read_for(Ms(5'000));
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << answer.substr(0, 100);
  }
}

TEST(HttpServerDeadlines, SlowBodiesAreDroppedAtTheirDeadlineAndTheRequestWaitingBehindThemIsAnswered) {
  HttpServerLimits limits;
  limits.body_timeout = Ms(300);
  limits.max_connections = 2;
  RunningServer server(limits);
  ASSERT_GT(server.port(), 0);

  // Both connections the server keeps open, each with a complete head and a body that comes a
  // byte at a time; a third client waits in the listen queue behind them.
  const auto start = SteadyClock::now();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_all("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n"));
  }
  RawClient waiting(server.port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send_all("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));

  // Drips until the server has closed both; 60 s only guard against a hang (the bodies would
  // take 100,000 turns to end).
  std::vector<Ms> dropped_after(slow.size(), Ms::max());
  std::thread dripper([&] {
    std::size_t open = slow.size();
    while (open > 0 && SteadyClock::now() - start < Ms(60'000)) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (dropped_after[i] != Ms::max()) continue;
        if (slow[i]->peer_closed() || !slow[i]->send_all("x")) {
          dropped_after[i] = std::chrono::duration_cast<Ms>(SteadyClock::now() - start);
          --open;
        }
      }
      std::this_thread::sleep_for(Ms(20));
    }
  });
  const std::string answer = waiting.read_for(Ms(60'000));
  dripper.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  for (const Ms after : dropped_after) {
    EXPECT_NE(after, Ms::max()) << "a slow body was never dropped";
    EXPECT_GE(after, limits.body_timeout) << "a slow body was dropped before its deadline";
  }
}

}  // namespace
}  // namespace palvin::testing
