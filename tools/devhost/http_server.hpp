// A small HTTP/1.1 server for `devhost serve`: one thread reads every connection without
// blocking, so slow clients cost a socket each and never a thread; a request is handed on
// only once its head and body are complete, within fixed limits of bytes and time, and its
// answer may come later from any thread. Requests are read strictly: a head that is not plain
// CRLF-ended lines of "token: value" fields, with one Host (required in HTTP/1.1) and at most one
// Origin, or a chunk size line with anything but an extension after its digits, is answered 400.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvin::devhost {

struct HttpServerLimits {
  // The request line and headers together; a longer head is answered 431.
  std::size_t max_head_bytes = 64 * 1024;
  // The body after transfer decoding; a longer one is answered 413 as soon as it passes.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // From the connection being ready for a request until its head is complete; past it the
  // connection is dropped (an idle kept-alive connection too).
  std::chrono::milliseconds head_timeout{10'000};
  // From the head until the body is complete; past it the connection is dropped, so that
  // clients sending their bodies a byte at a time hold the open connections for this long at
  // most and ordinary requests waiting behind them get through.
  std::chrono::milliseconds body_timeout{10'000};
  // For writing one answer.
  std::chrono::milliseconds write_timeout{30'000};
  // After a refusal the server still reads (and drops) what the client sends for this long,
  // so the client sees the answer rather than a reset.
  std::chrono::milliseconds linger{2'000};
  // Open connections (well under the usual limit of 1,024 open files); more wait in the
  // listen queue.
  std::size_t max_connections = 512;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target without its query, percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // The first value of the header (ASCII case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A text/plain reply with the given status.
HttpReply plain_reply(int status, std::string text);

// Answers a request; call it exactly once, from any thread, at any time.
using HttpRespond = std::function<void(HttpReply)>;
// Called on the server's thread for each complete request; must not block.
using HttpHandler = std::function<void(HttpRequest&&, HttpRespond)>;

// A head that names a body: its declared length, or chunked.
struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;
};

// Incremental decoder of a chunked body: feed() takes bytes as they arrive.
class ChunkedDecoder {
 public:
  enum class Status { NeedMore, Done, TooLarge, Malformed };
  explicit ChunkedDecoder(std::size_t max_body) : max_body_(max_body) {}
  // Consumes what it can of `in` (removing it), appending decoded bytes to `body`.
  Status feed(std::string& in, std::string& body);

 private:
  enum class Step { Size, Data, DataEnd, Trailer };
  std::size_t max_body_;
  Step step_ = Step::Size;
  std::uint64_t left_ = 0;
  std::size_t trailer_bytes_ = 0;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0: a free port); the bound port, or -1.
  int listen_on(const std::string& host, int port);
  // Serves until stop() is called.
  void run();
  // Ends run() soon; safe from any thread.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace palvin::devhost
