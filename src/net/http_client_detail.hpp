// Internals of the HTTP client, visible to tests: the pool of transfer handles and the state
// of one transfer as the transport's header and body callbacks feed it.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "net/http_client.hpp"

namespace palvin::net::detail {

// The statuses whose Location the client follows: 301, 302, 303, 307 and 308.
bool is_redirect_status(int status);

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
