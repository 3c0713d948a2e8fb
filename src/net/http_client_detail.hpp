// Internals of the HTTP client, visible to tests: the state of one transfer as the
// transport's header and body callbacks feed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace palvin::net::detail {

struct Transfer {
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // Whether 3xx responses with a Location are hops the client follows.
  bool follows_redirects = true;

  // Headers of the response being received; cleared at each status line.
  std::vector<HttpHeader> headers;
  int status = 0;
  bool has_location = false;
  // The head of the final response has been read completely.
  bool final_head_done = false;
  std::string body;
  // Set when a size cap stopped the transfer.
  std::optional<HttpFailureKind> failure;

  // One header line as received, with its line break ("HTTP/1.1 200 OK\r\n", "\r\n").
  void on_header_line(std::string_view line);
  // One chunk of decoded body; false stops the transfer (cap exceeded).
  bool on_body(std::string_view chunk);

 private:
  void on_head_end();
};

}  // namespace palvin::net::detail
