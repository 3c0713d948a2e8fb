// The dev host's HTTP server: one poll loop over non-blocking sockets; answers come back
// through a mailbox that any thread may post to.
#include "tools/devhost/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace palvin::devhost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes read from one connection per loop turn, so one fast sender cannot starve the rest.
constexpr std::size_t kReadPerTurn = 1024 * 1024;
// Chunk-size lines (with extensions) and trailers are small; longer ones are malformed.
constexpr std::size_t kMaxChunkLine = 1024;
constexpr std::size_t kMaxTrailerBytes = 16 * 1024;
// What a refused client may still send before the connection is closed on it.
constexpr std::size_t kMaxDrainBytes = 64 * 1024 * 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Optional white space (spaces and tabs) removed from both ends.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A token character (field names, methods).
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Text that may stand in a field value or a chunk extension: visible characters, bytes of 0x80
// and above, spaces and tabs; never another control character (CR, LF and NUL among them).
bool is_field_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// One field line ("name: value", without its CRLF): the name a token right up to the colon (no
// white space before it, no folded continuation), the value of field text. Nothing when malformed.
std::optional<std::pair<std::string_view, std::string_view>> parse_field_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (!is_token(name) || !is_field_text(value)) return std::nullopt;
  return std::pair{name, value};
}

// The fields a request may carry once: two Host or two Origin fields leave it unclear which one
// the checks would judge.
bool single_field(std::string_view name) { return iequals(name, "host") || iequals(name, "origin"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return status < 400 ? "OK" : "Error";
  }
}

// Where the head in `in` ends (the index of the CRLF CRLF that closes it), scanning from `from`;
// npos while it has not ended, and with `lone` set when a CR or LF outside a CRLF pair comes
// first.
std::size_t find_head_end(std::string_view in, std::size_t from, bool& lone) {
  for (std::size_t i = from; i < in.size(); ++i) {
    if (in[i] == '\n') {
      if (i == 0 || in[i - 1] != '\r') {
        lone = true;
        return std::string_view::npos;
      }
      if (i >= 3 && in[i - 2] == '\n' && in[i - 3] == '\r') return i - 3;
    } else if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] != '\n') {
      lone = true;
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The request line and fields of `head` (without the blank line), every line ended by CRLF;
// false when malformed: a lone CR or LF, white space before a colon, a folded line, control
// characters in a value, a Host or Origin field twice, an HTTP/1.1 request without Host.
bool parse_head(std::string_view head, HttpRequest& req, bool& http10) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.0") {
    http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  const bool target_ok = !target.empty() && target.front() == '/' &&
                         std::all_of(target.begin(), target.end(), [](char ch) {
                           const auto c = static_cast<unsigned char>(ch);
                           return c > 0x20 && c != 0x7f;
                         });
  if (!is_token(method) || !target_ok) return false;
  req.method = std::string(method);
  req.target = std::string(target);
  req.path = percent_decode(target.substr(0, target.find('?')));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const auto field = parse_field_line(head.substr(pos, end - pos));
    pos = end + 2;
    if (!field) return false;
    if (single_field(field->first) && req.has_header(field->first)) return false;
    req.headers.emplace_back(std::string(field->first), std::string(field->second));
  }
  return http10 || req.has_header("Host");
}

// How the request's body is framed; nothing when the framing is unusable.
std::optional<BodyFraming> body_framing(const HttpRequest& req, bool http10) {
  BodyFraming framing;
  bool has_length = false;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "transfer-encoding")) {
      // Chunked once, as the only coding; an HTTP/1.0 request cannot be chunked.
      if (!iequals(value, "chunked") || framing.chunked || http10) return std::nullopt;
      framing.chunked = true;
    } else if (iequals(name, "content-length")) {
      std::uint64_t v = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || p != value.data() + value.size() || value.empty()) return std::nullopt;
      if (has_length && v != framing.length) return std::nullopt;
      framing.length = v;
      has_length = true;
    }
  }
  if (framing.chunked && has_length) return std::nullopt;
  return framing;
}

std::string serialize(const HttpReply& reply, bool head_only, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += reply.body;
  return out;
}

}  // namespace

HttpReply plain_reply(int status, std::string text) {
  HttpReply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return true;
  }
  return false;
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return h.second;
  }
  return {};
}

ChunkedDecoder::Status ChunkedDecoder::feed(std::string& in, std::string& body) {
  std::size_t pos = 0;
  Status status = Status::NeedMore;
  while (status == Status::NeedMore) {
    if (step_ == Step::Size || step_ == Step::Trailer || step_ == Step::DataEnd) {
      const auto end = in.find("\r\n", pos);
      if (end == std::string::npos) {
        const std::size_t pending = in.size() - pos;
        if (step_ == Step::Trailer ? trailer_bytes_ + pending > kMaxTrailerBytes : pending > kMaxChunkLine) {
          status = Status::Malformed;
        }
        break;
      }
      const std::string_view line(in.data() + pos, end - pos);
      pos = end + 2;
      if (step_ == Step::DataEnd) {
        if (!line.empty()) status = Status::Malformed;
        step_ = Step::Size;
        continue;
      }
      if (step_ == Step::Trailer) {
        trailer_bytes_ += line.size() + 2;
        if (line.empty()) status = Status::Done;
        else if (trailer_bytes_ > kMaxTrailerBytes || !parse_field_line(line)) status = Status::Malformed;
        continue;
      }
      // The size in hexadecimal digits from the line's start; then either the line's end, or
      // an extension after ';' (white space only before that ';').
      std::uint64_t size = 0;
      const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
      std::string_view rest(p, static_cast<std::size_t>(line.data() + line.size() - p));
      const std::string_view extension = trim_ows(rest);
      const bool size_ok =
          ec == std::errc() && (rest.empty() || (extension.starts_with(';') && is_field_text(rest)));
      if (!size_ok) {
        status = Status::Malformed;
        break;
      }
      if (size == 0) {
        step_ = Step::Trailer;
        continue;
      }
      if (size > max_body_ - std::min<std::size_t>(body.size(), max_body_)) {
        status = Status::TooLarge;
        break;
      }
      left_ = size;
      step_ = Step::Data;
      continue;
    }
    // Step::Data
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - pos));
    if (take == 0) break;
    body.append(in, pos, take);
    pos += take;
    left_ -= take;
    if (left_ == 0) step_ = Step::DataEnd;
  }
  in.erase(0, pos);
  return status;
}

struct HttpServer::Impl {
  // Answers waiting to be written, posted from any thread; outlives the server when a
  // command answers after it has stopped.
  struct Mailbox {
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, HttpReply>> replies;
    int wake_fd = -1;
    bool closed = false;

    ~Mailbox() {
      if (wake_fd >= 0) ::close(wake_fd);
    }
    void post(std::uint64_t id, HttpReply reply) {
      std::lock_guard<std::mutex> g(mu);
      if (closed) return;
      replies.emplace_back(id, std::move(reply));
      wake();
    }
    void wake() const {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
    }
  };

  enum class State { Head, Body, Waiting, Writing, Lingering };

  struct Conn {
    int fd = -1;
    State state = State::Head;
    Clock::time_point deadline;
    std::string in;
    std::size_t head_scanned = 0;
    HttpRequest req;
    bool head_only = false;  // a HEAD request: the answer has no body
    bool keep_alive = true;
    bool linger_after = false;  // a refusal: drain the client's bytes for a while, then close
    std::optional<BodyFraming> framing;
    std::optional<ChunkedDecoder> chunks;
    std::string out;
    std::size_t out_pos = 0;
    std::size_t drained = 0;
  };

  HttpHandler handler;
  HttpServerLimits limits;
  int listen_fd = -1;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::atomic<bool> stopping{false};
  std::unordered_map<std::uint64_t, Conn> conns;
  std::uint64_t next_id = 1;
  Clock::time_point accept_paused_until{};

  ~Impl() {
    {
      std::lock_guard<std::mutex> g(mailbox->mu);
      mailbox->closed = true;
      mailbox->replies.clear();
    }
    for (auto& [id, c] : conns) ::close(c.fd);
    if (listen_fd >= 0) ::close(listen_fd);
  }

  void close_conn(std::uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    ::close(it->second.fd);
    conns.erase(it);
  }

  void start_head(Conn& c, Clock::time_point now) {
    c.state = State::Head;
    c.deadline = now + limits.head_timeout;
    c.head_scanned = 0;
    c.req = HttpRequest{};
    c.framing.reset();
    c.chunks.reset();
    c.head_only = false;
  }

  // Queues `reply` for writing; `refusal` closes the connection after a lingering drain.
  void answer(Conn& c, const HttpReply& reply, bool refusal, Clock::time_point now) {
    if (refusal) {
      c.keep_alive = false;
      c.linger_after = true;
    }
    c.out = serialize(reply, c.head_only, !c.keep_alive);
    c.out_pos = 0;
    c.state = State::Writing;
    c.deadline = now + limits.write_timeout;
  }

  void hand_on(std::uint64_t id, Conn& c) {
    c.state = State::Waiting;
    c.deadline = Clock::time_point::max();
    std::weak_ptr<Mailbox> box = mailbox;
    auto once = std::make_shared<std::atomic<bool>>(false);
    HttpRespond respond = [box, id, once](HttpReply reply) {
      if (once->exchange(true)) return;
      if (auto b = box.lock()) b->post(id, std::move(reply));
    };
    HttpRequest req = std::move(c.req);
    c.req = HttpRequest{};
    try {
      handler(std::move(req), std::move(respond));
    } catch (...) {
      mailbox->post(id, plain_reply(500, "The request could not be handled."));
    }
  }

  // Advances a connection over the bytes it has received; false when it was closed.
  bool process(std::uint64_t id, Clock::time_point now) {
    Conn& c = conns.at(id);
    for (;;) {
      if (c.state == State::Head) {
        // Empty lines before a request line are skipped.
        std::size_t blank = 0;
        while (c.in.compare(blank, 2, "\r\n") == 0) blank += 2;
        if (blank > 0) {
          c.in.erase(0, blank);
          c.head_scanned = 0;
        }
        // The last byte scanned again: a CR at the end of what had come is judged by what follows.
        bool lone = false;
        const auto end = find_head_end(c.in, c.head_scanned > 0 ? c.head_scanned - 1 : 0, lone);
        if (lone) {
          answer(c, plain_reply(400, "Malformed request."), true, now);
          return true;
        }
        if (end == std::string::npos) {
          c.head_scanned = c.in.size();
          if (c.in.size() > limits.max_head_bytes) {
            answer(c, plain_reply(431, "The request head is too large."), true, now);
          }
          return true;
        }
        if (end + 4 > limits.max_head_bytes) {
          answer(c, plain_reply(431, "The request head is too large."), true, now);
          return true;
        }
        bool http10 = false;
        const bool parsed = parse_head(std::string_view(c.in).substr(0, end), c.req, http10);
        c.in.erase(0, end + 4);
        if (!parsed) {
          answer(c, plain_reply(400, "Malformed request."), true, now);
          return true;
        }
        c.head_only = c.req.method == "HEAD";
        const std::string connection = c.req.header("Connection");
        c.keep_alive = http10 ? iequals(connection, "keep-alive") : !iequals(connection, "close");
        c.framing = body_framing(c.req, http10);
        if (!c.framing) {
          answer(c, plain_reply(400, "Unusable body framing."), true, now);
          return true;
        }
        if (!c.framing->chunked && c.framing->length > limits.max_body_bytes) {
          answer(c, plain_reply(413, "Request body too large."), true, now);
          return true;
        }
        if (c.framing->chunked) c.chunks.emplace(limits.max_body_bytes);
        if (c.framing->chunked || c.framing->length > 0) {
          if (iequals(c.req.header("Expect"), "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const auto n = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
          }
          c.state = State::Body;
          c.deadline = now + limits.body_timeout;
          continue;
        }
        hand_on(id, c);
        return true;
      }
      if (c.state == State::Body) {
        if (c.chunks) {
          const auto status = c.chunks->feed(c.in, c.req.body);
          if (status == ChunkedDecoder::Status::TooLarge) {
            answer(c, plain_reply(413, "Request body too large."), true, now);
            return true;
          }
          if (status == ChunkedDecoder::Status::Malformed) {
            answer(c, plain_reply(400, "Malformed chunked body."), true, now);
            return true;
          }
          if (status == ChunkedDecoder::Status::NeedMore) return true;
        } else {
          const std::size_t need = static_cast<std::size_t>(c.framing->length) - c.req.body.size();
          const std::size_t take = std::min(need, c.in.size());
          c.req.body.append(c.in, 0, take);
          c.in.erase(0, take);
          if (c.req.body.size() < c.framing->length) return true;
        }
        hand_on(id, c);
        return true;
      }
      return true;
    }
  }

  // Reads what the socket has; false when the connection ended.
  bool read_some(std::uint64_t id, Clock::time_point now) {
    Conn& c = conns.at(id);
    char buf[kReadChunk];
    std::size_t total = 0;
    while (total < kReadPerTurn) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        total += static_cast<std::size_t>(n);
        if (c.state == State::Lingering) {
          c.drained += static_cast<std::size_t>(n);
          if (c.drained > kMaxDrainBytes) {
            close_conn(id);
            return false;
          }
          continue;
        }
        c.in.append(buf, static_cast<std::size_t>(n));
        if (!process(id, now)) return false;
        if (c.state != State::Head && c.state != State::Body) return true;
        continue;
      }
      if (n == 0) {
        close_conn(id);
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      close_conn(id);
      return false;
    }
    return true;
  }

  // Writes what it can; on completion the connection takes its next request, lingers or
  // closes. False when it was closed.
  bool write_some(std::uint64_t id, Clock::time_point now) {
    Conn& c = conns.at(id);
    while (c.out_pos < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
      if (n > 0) {
        c.out_pos += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      close_conn(id);
      return false;
    }
    c.out.clear();
    c.out_pos = 0;
    if (c.linger_after) {
      ::shutdown(c.fd, SHUT_WR);
      c.state = State::Lingering;
      c.deadline = now + limits.linger;
      c.in.clear();
      return true;
    }
    if (!c.keep_alive) {
      close_conn(id);
      return false;
    }
    start_head(c, now);
    // A request the client sent ahead (pipelined) is already in the buffer.
    if (!c.in.empty()) return process(id, now);
    return true;
  }

  void deliver_replies(Clock::time_point now) {
    std::vector<std::pair<std::uint64_t, HttpReply>> replies;
    {
      std::lock_guard<std::mutex> g(mailbox->mu);
      replies.swap(mailbox->replies);
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(mailbox->wake_fd, &count, sizeof count);
    }
    for (auto& [id, reply] : replies) {
      auto it = conns.find(id);
      if (it == conns.end() || it->second.state != State::Waiting) continue;
      answer(it->second, reply, false, now);
      write_some(id, now);
    }
  }

  void accept_all(Clock::time_point now) {
    while (conns.size() < limits.max_connections) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        // Out of files or memory: leave the listen queue alone for a moment rather than spin.
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = now + std::chrono::milliseconds(100);
        return;
      }
      Conn c;
      c.fd = fd;
      start_head(c, now);
      conns.emplace(next_id++, std::move(c));
    }
  }

  void loop() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping.load()) {
      auto now = Clock::now();
      fds.clear();
      ids.clear();
      fds.push_back({mailbox->wake_fd, POLLIN, 0});
      const bool accepting = conns.size() < limits.max_connections && now >= accept_paused_until;
      fds.push_back({listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
      auto next = now + std::chrono::seconds(1);
      if (!accepting && conns.size() < limits.max_connections) next = std::min(next, accept_paused_until);
      for (auto& [id, c] : conns) {
        short events = 0;
        if (c.state == State::Head || c.state == State::Body || c.state == State::Lingering) events = POLLIN;
        if (c.state == State::Writing) events = POLLOUT;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
        next = std::min(next, c.deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
      if (rc < 0 && errno != EINTR) break;
      now = Clock::now();
      if (fds[0].revents & POLLIN) deliver_replies(now);
      if (fds[1].revents & POLLIN) accept_all(now);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const short ev = fds[i + 2].revents;
        if (ev == 0) continue;
        auto it = conns.find(ids[i]);
        if (it == conns.end()) continue;
        const State state = it->second.state;
        if ((ev & (POLLERR | POLLNVAL)) != 0) {
          close_conn(ids[i]);
          continue;
        }
        if (state == State::Writing && (ev & POLLOUT)) {
          write_some(ids[i], now);
        } else if (state == State::Waiting) {
          // A client gone while its command runs: the answer will find no connection.
          if (ev & POLLHUP) close_conn(ids[i]);
        } else if (ev & (POLLIN | POLLHUP)) {
          read_some(ids[i], now);
        }
      }
      // Connections past their deadline are dropped.
      now = Clock::now();
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->second.deadline <= now) {
          ::close(it->second.fd);
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->limits = limits;
  impl_->mailbox->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HttpServer::~HttpServer() = default;

int HttpServer::listen_on(const std::string& host, int port) {
  if (impl_->mailbox->wake_fd < 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 512) == 0;
  ::freeaddrinfo(found);
  if (!bound) {
    ::close(fd);
    return -1;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  impl_->listen_fd = fd;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void HttpServer::run() {
  if (impl_->listen_fd < 0) return;
  impl_->loop();
}

void HttpServer::stop() {
  impl_->stopping = true;
  impl_->mailbox->wake();
}

}  // namespace palvin::devhost
