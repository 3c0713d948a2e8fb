// A raw loopback TCP client for tests that send HTTP requests byte for byte as written.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace palvin::testing {

class RawClient {
 public:
  // Connects to 127.0.0.1:port.
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False when the connection failed or was closed.
  bool send_all(std::string_view data);
  // What arrives within `wait`, until the end of an answer's head, the peer closing, or the
  // wait ending.
  std::string read_for(std::chrono::milliseconds wait);
  // Whether the server has closed the connection (checked without waiting).
  bool peer_closed();

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace palvin::testing
