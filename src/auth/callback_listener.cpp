// The loopback listener of a sign-in: binding it and serving its connections until the callback.
#include "auth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include <fmt/format.h>

#include "auth/loopback.hpp"
#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace palvin::auth {
namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

std::string display_unauthorized(std::string_view text) { return AppError::unauthorized(std::string(text)).display(); }
std::string display_io(std::string_view text) { return AppError::io(std::string(text)).display(); }

using Clock = std::chrono::steady_clock;

// One accepted connection: reading its request head, then writing its answer.
struct Connection {
  Socket socket;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  bool answering = false;
  // The sign-in's outcome, stored once `out` has been written (the callback only).
  std::optional<CallbackResult> outcome;
};

// Serves connections until the callback's outcome is stored or the wake descriptor fires.
// Each connection has its own deadline and byte limit, so one that stalls holds up nothing.
// The outcome is stored while the callback's connection is still open, so a browser that
// saw the answer finds it already stored.
class CallbackServer {
 public:
  CallbackServer(int listener, int wake, CallbackSlot& slot, std::string_view path, const CallbackLimits& limits)
      : listener_(listener), wake_(wake), slot_(slot), path_(path), limits_(limits) {}

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::list<Connection>::iterator> polled;
    for (;;) {
      if (expire_overdue()) return;
      fds.clear();
      polled.clear();
      fds.push_back({wake_, POLLIN, 0});
      const bool accepting = connections_.size() < limits_.max_connections;
      if (accepting) fds.push_back({listener_, POLLIN, 0});
      for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        fds.push_back({it->socket.get(), static_cast<short>(it->answering ? POLLOUT : POLLIN), 0});
        polled.push_back(it);
      }
      const int n = ::poll(fds.data(), fds.size(), poll_timeout_ms());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        slot_.put(CallbackFailure{display_io("OAuth callback accept failed: " + os_text(errno))});
        return;
      }
      if (fds[0].revents != 0) return;
      const std::size_t first_connection = accepting ? 2 : 1;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[first_connection + i].revents == 0) continue;
        const Step step = polled[i]->answering ? on_writable(*polled[i]) : on_readable(*polled[i]);
        if (step == Step::Finished) return;
        if (step == Step::Close) connections_.erase(polled[i]);
      }
      if (accepting && fds[1].revents != 0 && !accept_pending()) return;
    }
  }

 private:
  enum class Step { Keep, Close, Finished };

  // Closes connections past their deadline. True when that ends the sign-in: the callback's
  // answer could not be written in time.
  bool expire_overdue() {
    const auto now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      if (it->outcome) {
        slot_.put(CallbackFailure{display_io(os_text(ETIMEDOUT))});
        return true;
      }
      it = connections_.erase(it);
    }
    return false;
  }

  // Until the nearest deadline; forever without connections.
  int poll_timeout_ms() const {
    if (connections_.empty()) return -1;
    auto nearest = connections_.front().deadline;
    for (const auto& c : connections_) nearest = std::min(nearest, c.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // Accepts what the listen queue holds, up to the connection limit. False when accepting
  // failed in a way that ends the sign-in (the failure is stored).
  bool accept_pending() {
    while (connections_.size() < limits_.max_connections) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        slot_.put(CallbackFailure{display_io("OAuth callback accept failed: " + os_text(errno))});
        return false;
      }
      Connection c;
      c.socket = Socket(fd);
      c.deadline = Clock::now() + limits_.connection_time;
      connections_.push_back(std::move(c));
    }
    return true;
  }

  Step on_readable(Connection& c) {
    char buf[4096];
    for (;;) {
      const std::size_t room = limits_.max_request_bytes - c.in.size();
      if (room == 0) {
        // A head this long is no browser's callback; a request line that does not even end
        // within the limit is not judged at all.
        if (c.in.find('\n') == std::string::npos) return answer(c, detail::CallbackReply{not_found(), std::nullopt});
        return judge(c);
      }
      const ssize_t n = ::recv(c.socket.get(), buf, std::min(room, sizeof buf), 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
        if (detail::request_head_complete(c.in)) return judge(c);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Keep;
      // End of input or a read error: a connection that sent nothing is closed; otherwise
      // what arrived is judged.
      return c.in.empty() ? Step::Close : judge(c);
    }
  }

  Step judge(Connection& c) { return answer(c, detail::judge_callback_request(c.in, path_)); }

  Step answer(Connection& c, detail::CallbackReply reply) {
    if (!reply.answer) {
      if (!reply.result) return Step::Close;
      slot_.put(std::move(*reply.result));
      return Step::Finished;
    }
    c.answering = true;
    c.out = std::move(*reply.answer);
    c.outcome = std::move(reply.result);
    std::string().swap(c.in);
    return on_writable(c);
  }

  Step on_writable(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t w = ::send(c.socket.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (w > 0) {
        c.sent += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Keep;
      if (!c.outcome) return Step::Close;
      slot_.put(CallbackFailure{display_io(w < 0 ? os_text(errno) : "failed to write whole buffer")});
      return Step::Finished;
    }
    if (!c.outcome) return Step::Close;
    slot_.put(std::move(*c.outcome));
    return Step::Finished;
  }

  static std::string not_found() { return detail::http_answer(detail::kStatusNotFound, detail::kNotFoundPage); }

  int listener_;
  int wake_;
  CallbackSlot& slot_;
  std::string_view path_;
  CallbackLimits limits_;
  std::list<Connection> connections_;
};

}  // namespace

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ListenAddress callback_listen_address(const url::Url& redirect) {
  ListenAddress a;
  std::string_view host = redirect.hostname();
  host = without_brackets(host);
  a.host = host.empty() ? std::string("127.0.0.1") : std::string(host);
  a.port = redirect.port().value_or(kDefaultCallbackPort);
  return a;
}

Result<Socket> bind_callback_listener(const ListenAddress& address) {
  const std::string prefix = "unable to bind OAuth callback listener: ";
  if (!is_loopback_host(address.host)) return AppError::io(prefix + address.host + " is not a loopback address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return AppError::io(prefix + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);

  std::string last_error = "could not resolve to any addresses";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (!is_loopback(ai->ai_addr)) continue;  // never listen beyond this machine
    Socket s(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
      last_error = os_text(errno);
      continue;
    }
    const int one = 1;
    if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(s.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.get(), kCallbackBacklog) != 0) {
      last_error = os_text(errno);
      continue;
    }
    const int flags = ::fcntl(s.get(), F_GETFL);
    if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return AppError::io("unable to configure OAuth callback listener: " + os_text(errno));
    }
    return s;
  }
  return AppError::io(prefix + last_error);
}

Result<std::unique_ptr<CallbackTask>> CallbackTask::start(Socket listener, std::string callback_path,
                                                          std::shared_ptr<CallbackSlot> slot, CallbackLimits limits) {
  std::unique_ptr<CallbackTask> task(new CallbackTask());
  task->wake_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!task->wake_) return AppError::io("unable to start OAuth callback listener: " + os_text(errno));
  const int wake = task->wake_.get();
  try {
    task->thread_ = std::thread([listener = std::move(listener), path = std::move(callback_path),
                                 slot = std::move(slot), limits, wake]() mutable {
      CallbackServer(listener.get(), wake, *slot, path, limits).run();
    });
  } catch (const std::system_error& e) {
    return AppError::io(std::string("unable to start OAuth callback listener: ") + e.what());
  }
  return task;
}

void CallbackTask::abort() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

CallbackTask::~CallbackTask() { abort(); }

namespace detail {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string http_answer(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

bool request_head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

CallbackReply judge_callback_request(std::string_view request_bytes, std::string_view callback_path) {
  const CallbackReply not_found{http_answer(kStatusNotFound, kNotFoundPage), std::nullopt};
  const std::string text = replace_invalid_utf8(request_bytes);
  std::string_view line(text);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The method and the request target: the first two white-space-separated tokens.
  std::string_view tokens[2];
  {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < line.size() && index < 2) {
      while (i < line.size() && is_space(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      if (i > start) tokens[index++] = line.substr(start, i - start);
    }
  }
  const std::string_view method = tokens[0];
  const std::string_view target = tokens[1];
  if (method != "GET" || target.empty() || target.front() != '/') return not_found;
  // The target is read against a fixed origin; its leading "/" keeps it inside the path.
  const auto parsed = url::parse("http://localhost" + std::string(target));
  if (!parsed || parsed->pathname() != callback_path) return not_found;

  const url::FormPairs pairs = url::form_urlencoded_parse(parsed->query().value_or(std::string_view()));
  const auto first = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : pairs) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  if (const std::string* error = first("error")) {
    const std::string* description = first("error_description");
    const std::string message = description != nullptr ? *description : *error;
    const std::string body = "<html><body><h1>Sign-in stopped</h1><p>" + html_escape(message) +
                             "</p><p>You can return to PALVIN Agent.</p></body></html>";
    return {http_answer(kStatusBadRequest, body), CallbackFailure{display_unauthorized(message)}};
  }
  const std::string* code = first("code");
  if (code == nullptr) {
    return {std::nullopt, CallbackFailure{display_unauthorized("OAuth callback missing authorization code.")}};
  }
  CallbackSuccess success{*code, std::nullopt};
  if (const std::string* state = first("state")) success.state = *state;
  return {http_answer(kStatusOk, kSuccessPage), std::move(success)};
}

}  // namespace detail

}  // namespace palvin::auth
