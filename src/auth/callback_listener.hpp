// The loopback listener of a sign-in: bound at the redirect URI's host and port (loopback
// addresses only), it serves one connection on a thread of its own, answers the browser
// with a small page and hands the outcome over through a shared slot.
#pragma once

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

// Read size of the one request read.
inline constexpr std::size_t kCallbackReadBytes = 8192;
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

// Resolves the address, keeps only loopback results, and binds and listens on the first one
// that accepts (SO_REUSEADDR set, non-blocking). Errors: `Io` "unable to bind OAuth callback
// listener: …" or "unable to configure OAuth callback listener: …".
Result<Socket> bind_callback_listener(const ListenAddress& address);

// The callback task: one thread serving one connection. Destroying or aborting it stops the
// thread and closes the listener; the slot keeps whatever was stored.
class CallbackTask {
 public:
  // Starts serving; errors: `Io` "unable to start OAuth callback listener: …".
  static Result<std::unique_ptr<CallbackTask>> start(Socket listener, std::shared_ptr<CallbackSlot> slot);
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

// What the listener does with the bytes of the one read.
struct CallbackReply {
  std::optional<std::string> answer;  // the full HTTP answer to write; none: close silently
  CallbackResult result;              // the outcome once the answer (if any) is written
};

CallbackReply interpret_callback_request(std::string_view request_bytes);

std::string html_escape(std::string_view text);

// "HTTP/1.1 <status>" + the headers + the page body.
std::string http_answer(bool ok, std::string_view body);

inline constexpr std::string_view kSuccessPage =
    "<html><body><h1>Signed in</h1><p>You can return to PALVIN Agent.</p></body></html>";

}  // namespace detail

}  // namespace palvin::auth
