// The loopback listener of a sign-in: bound at the redirect URI's host and port (loopback
// addresses only), it waits on a thread of its own for the browser's GET of the redirect
// path, answers it with a small page and hands the outcome over through a shared slot. Any
// other connection (a speculative one that sends nothing, another path, another method) is
// answered 404 or closed, within its own time and byte limits, and the wait goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/result.hpp"

namespace palvin::url {
class Url;
}

namespace palvin::auth {

// Limits of one inbound connection: the bytes of its request head, and the time it may take
// from being accepted to its answer being written.
inline constexpr std::size_t kCallbackRequestMaxBytes = 16 * 1024;
inline constexpr std::chrono::milliseconds kCallbackConnectionTime{2'000};
// Connections served at once; further ones wait in the listen queue.
inline constexpr std::size_t kCallbackMaxConnections = 16;
// Port used when the redirect URI names none (or its scheme's default).
inline constexpr std::uint16_t kDefaultCallbackPort = 9472;
inline constexpr int kCallbackBacklog = 128;

struct CallbackSuccess {
  std::string code;
  std::optional<std::string> state;
  bool operator==(const CallbackSuccess&) const = default;
};

// A failure is the display text of an AppError ("Unauthorized: …", "IO error: …").
struct CallbackFailure {
  std::string text;
  bool operator==(const CallbackFailure&) const = default;
};

using CallbackResult = std::variant<CallbackSuccess, CallbackFailure>;

// Shared by the callback thread (which fills it once) and the sign-in waiting for it.
class CallbackSlot {
 public:
  void put(CallbackResult r) {
    std::lock_guard lk(mu_);
    value_ = std::move(r);
  }
  std::optional<CallbackResult> peek() const {
    std::lock_guard lk(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<CallbackResult> value_;
};

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ListenAddress {
  std::string host;  // without brackets
  std::uint16_t port = kDefaultCallbackPort;
};

// The redirect URI's host (127.0.0.1 when it has none) and port (9472 when none is given).
ListenAddress callback_listen_address(const url::Url& redirect);

// Refuses a host that is_loopback_host does not accept, resolves the address, keeps only
// loopback results, and binds and listens on the first one that accepts (SO_REUSEADDR set,
// non-blocking). Errors: `Io` "unable to bind OAuth callback listener: …" or "unable to
// configure OAuth callback listener: …".
Result<Socket> bind_callback_listener(const ListenAddress& address);

struct CallbackLimits {
  std::size_t max_request_bytes = kCallbackRequestMaxBytes;
  std::chrono::milliseconds connection_time = kCallbackConnectionTime;
  std::size_t max_connections = kCallbackMaxConnections;
};

// The callback task: one thread serving connections until the one that carries the callback
// (a GET of `callback_path`) has been answered and its outcome stored. Destroying or
// aborting it stops the thread and closes the listener and every open connection; the slot
// keeps whatever was stored.
class CallbackTask {
 public:
  // Starts serving; errors: `Io` "unable to start OAuth callback listener: …".
  static Result<std::unique_ptr<CallbackTask>> start(Socket listener, std::string callback_path,
                                                     std::shared_ptr<CallbackSlot> slot, CallbackLimits limits = {});
  ~CallbackTask();
  CallbackTask(const CallbackTask&) = delete;
  CallbackTask& operator=(const CallbackTask&) = delete;

  // Stops the thread (if still running), waits for it and closes the listener.
  void abort();

 private:
  CallbackTask() = default;
  Socket wake_;  // an eventfd: readable once abort() was called
  std::thread thread_;
};

namespace detail {

// What the listener does with the request head of one connection.
struct CallbackReply {
  std::optional<std::string> answer;     // the full HTTP answer to write; none: close silently
  std::optional<CallbackResult> result;  // the sign-in's outcome once the answer (if any) is
                                         // written; none: not the callback, keep waiting
};

// True once `bytes` hold a whole request head (up to its empty line).
bool request_head_complete(std::string_view bytes);

// Judges a request by its first line. Only a GET whose target's path equals `callback_path`
// is the callback; its query decides the outcome. Anything else is answered 404.
CallbackReply judge_callback_request(std::string_view request_bytes, std::string_view callback_path);

std::string html_escape(std::string_view text);

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";

// "HTTP/1.1 <status>" + the headers + the page body.
std::string http_answer(std::string_view status, std::string_view body);

inline constexpr std::string_view kSuccessPage =
    "<html><body><h1>Signed in</h1><p>You can return to PALVIN Agent.</p></body></html>";
inline constexpr std::string_view kNotFoundPage = "<html><body><h1>Not found</h1></body></html>";

}  // namespace detail

}  // namespace palvin::auth
