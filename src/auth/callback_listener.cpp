// The one-connection loopback listener of a sign-in.
#include "auth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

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

// Waits until `fd` is ready for `events` or the wake descriptor fires. False on wake.
bool wait_ready(int fd, short events, int wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the following call report the error
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Serves the one connection and stores its outcome, unless woken first. The outcome is
// stored while the connection is still open, so a browser that saw the answer finds it
// already stored.
void serve_one(int listener, int wake, CallbackSlot& slot) {
  if (!wait_ready(listener, POLLIN, wake)) return;
  int conn_fd = -1;
  for (;;) {
    conn_fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn_fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(listener, POLLIN, wake)) return;
      continue;
    }
    slot.put(CallbackFailure{display_io("OAuth callback accept failed: " + os_text(errno))});
    return;
  }
  Socket conn(conn_fd);

  if (!wait_ready(conn.get(), POLLIN, wake)) return;
  std::string buf(kCallbackReadBytes, '\0');
  ssize_t n = -1;
  for (;;) {
    n = ::recv(conn.get(), buf.data(), buf.size(), 0);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(conn.get(), POLLIN, wake)) return;
      continue;
    }
    slot.put(CallbackFailure{display_io(os_text(errno))});
    return;
  }
  buf.resize(static_cast<std::size_t>(n));

  detail::CallbackReply reply = detail::interpret_callback_request(buf);
  if (reply.answer) {
    std::size_t done = 0;
    const std::string& data = *reply.answer;
    while (done < data.size()) {
      if (!wait_ready(conn.get(), POLLOUT, wake)) return;
      const ssize_t w = ::send(conn.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (w <= 0) {
        slot.put(CallbackFailure{display_io(w < 0 ? os_text(errno) : "failed to write whole buffer")});
        return;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  slot.put(std::move(reply.result));
}

}  // namespace

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ListenAddress callback_listen_address(const url::Url& redirect) {
  ListenAddress a;
  std::string_view host = redirect.hostname();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  a.host = host.empty() ? std::string("127.0.0.1") : std::string(host);
  a.port = redirect.port().value_or(kDefaultCallbackPort);
  return a;
}

Result<Socket> bind_callback_listener(const ListenAddress& address) {
  const std::string prefix = "unable to bind OAuth callback listener: ";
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

Result<std::unique_ptr<CallbackTask>> CallbackTask::start(Socket listener, std::shared_ptr<CallbackSlot> slot) {
  std::unique_ptr<CallbackTask> task(new CallbackTask());
  task->wake_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!task->wake_) return AppError::io("unable to start OAuth callback listener: " + os_text(errno));
  const int wake = task->wake_.get();
  try {
    task->thread_ = std::thread([listener = std::move(listener), slot = std::move(slot), wake]() mutable {
      serve_one(listener.get(), wake, *slot);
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

std::string http_answer(bool ok, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      ok ? "200 OK" : "400 Bad Request", body.size(), body);
}

CallbackReply interpret_callback_request(std::string_view request_bytes) {
  const std::string text = replace_invalid_utf8(request_bytes);
  std::string_view line(text);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The second white-space-separated token of the first line.
  std::string_view target;
  {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    int index = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      if (i > start) {
        if (index == 1) {
          target = line.substr(start, i - start);
          break;
        }
        ++index;
      }
    }
  }
  if (target.empty()) {
    return {std::nullopt, CallbackFailure{display_unauthorized("OAuth callback did not include a request target.")}};
  }
  const auto parsed = url::parse("http://localhost" + std::string(target));
  if (!parsed) {
    return {std::nullopt, CallbackFailure{display_unauthorized("invalid callback URL: the request target does not form a valid URL")}};
  }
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
    return {http_answer(false, body), CallbackFailure{display_unauthorized(message)}};
  }
  const std::string* code = first("code");
  if (code == nullptr) {
    return {std::nullopt, CallbackFailure{display_unauthorized("OAuth callback missing authorization code.")}};
  }
  CallbackSuccess success{*code, std::nullopt};
  if (const std::string* state = first("state")) success.state = *state;
  return {http_answer(true, kSuccessPage), std::move(success)};
}

}  // namespace detail

}  // namespace palvin::auth
