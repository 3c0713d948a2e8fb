// The loopback callback: judging requests, the pages, the listener's socket and the limits
// of its connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "auth/callback_listener.hpp"
#include "auth_fixture.hpp"
#include "url/url.hpp"

namespace palvin::testing {
namespace {

using auth::CallbackFailure;
using auth::CallbackSuccess;

// Builds the body expected for an error callback by placing the already escaped text inside fixed
// markup, so each row can compare whole answers instead of substrings.
std::string stopped_page(const std::string& escaped) {
  return "<html><body><h1>Sign-in stopped</h1><p>" + escaped + "</p><p>You can return to PALVIN Agent.</p></body></html>";
}

// Each row hands judge_callback_request one raw request for the callback path "/cb" and checks two
// things: the result given to the sign-in, and the exact bytes of any answer. Only an uppercase
// GET whose target path is exactly "/cb" counts as the callback. When a parameter repeats, the
// first value wins. Values are decoded from percent escapes and from plus signs. A callback with
// no code ends the sign-in without any answer.
TEST(CallbackRequest, Table) {
  struct Case {
    std::string request;
    std::optional<std::string> answer_body;  // nullopt: no answer
    std::string_view status;
    std::optional<auth::CallbackResult> result;  // nullopt: not the callback
  };
  // The expected pages and statuses come from the same constants the listener uses, so the table
  // checks which page and status are chosen, not their wording.
  const std::string success_page(auth::detail::kSuccessPage);
  const std::string not_found(auth::detail::kNotFoundPage);
  const std::string_view ok = auth::detail::kStatusOk, bad = auth::detail::kStatusBadRequest,
                         missing = auth::detail::kStatusNotFound;
  // The error_description row shows that an error wins over a code in the same query: "c" is
  // present but the result is still a failure. The description is HTML-escaped in the page but
  // kept raw in the failure text. An empty description is used as given instead of the error name.
  // The row with runs of spaces and no line end shows that such a request line is still judged.
  const std::vector<Case> cases = {
      {"GET /cb?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n", success_page, ok, CallbackSuccess{"abc", "xyz"}},
      {"GET /cb?code=a%20b+c&state=s HTTP/1.1\r\n\r\n", success_page, ok, CallbackSuccess{"a b c", "s"}},
      {"GET /cb?code=first&code=second HTTP/1.1\r\n\r\n", success_page, ok, CallbackSuccess{"first", std::nullopt}},
      {"GET /cb?error=access_denied HTTP/1.1\r\n\r\n", stopped_page("access_denied"), bad,
       CallbackFailure{"Unauthorized: access_denied"}},
      {"GET /cb?error=x&error_description=%3Cb%3Eno%3C%2Fb%3E+%26+%22q%22+%27a%27&code=c HTTP/1.1\r\n\r\n",
       stopped_page("&lt;b&gt;no&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;"), bad,
       CallbackFailure{"Unauthorized: <b>no</b> & \"q\" 'a'"}},
      {"GET /cb?error=x&error_description= HTTP/1.1\r\n\r\n", stopped_page(""), bad, CallbackFailure{"Unauthorized: "}},
      {"GET /cb?state=s HTTP/1.1\r\n\r\n", std::nullopt, ok,
       CallbackFailure{"Unauthorized: OAuth callback missing authorization code."}},
      {"GET /cb HTTP/1.1\r\n\r\n", std::nullopt, ok,
       CallbackFailure{"Unauthorized: OAuth callback missing authorization code."}},
      {"  GET   /cb?code=k   HTTP/1.1", success_page, ok, CallbackSuccess{"k", std::nullopt}},
      // Not the callback: answered 404, the sign-in keeps waiting.
      {"", not_found, missing, std::nullopt},
      {"GET\r\n\r\n", not_found, missing, std::nullopt},
      {"HEAD /cb?code=k&state=s HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"POST /cb?code=k&state=s HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"get /cb?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET /cb/?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET /cbx?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET /?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET cb?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET http://127.0.0.1/cb?code=k HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
      {"GET /other?error=access_denied HTTP/1.1\r\n\r\n", not_found, missing, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // "/cb" is matched literally against the path of the request target, which is why "/cb/",
    // "/cbx" and an absolute-form target all miss.
    const auto reply = auth::detail::judge_callback_request(c.request, "/cb");
    EXPECT_EQ(reply.result, c.result);
    // A nullopt body means the judge sends nothing back, so the connection is closed unanswered;
    // the listener test for a missing code relies on this.
    if (!c.answer_body) {
      EXPECT_FALSE(reply.answer);
      continue;
    }
    ASSERT_TRUE(reply.answer);
    // Comparing through http_answer makes the status line, the headers and Content-Length count,
    // not only the body.
    EXPECT_EQ(*reply.answer, auth::detail::http_answer(c.status, *c.answer_body));
  }
}

// With redirect path "/", only the bare root matches, and "/cb" is then a different path that
// yields no result.
TEST(CallbackRequest, RootRedirectPath) {
  const auto root = auth::detail::judge_callback_request("GET /?code=k&state=s HTTP/1.1\r\n\r\n", "/");
  EXPECT_EQ(root.result, (std::optional<auth::CallbackResult>(CallbackSuccess{"k", "s"})));
  EXPECT_FALSE(auth::detail::judge_callback_request("GET /cb?code=k HTTP/1.1\r\n\r\n", "/").result);
}

// The head ends at the first empty line, written either as CRLF CRLF or as a bare LF LF. A head
// that has headers but no blank line is still incomplete, so the listener keeps reading.
TEST(CallbackRequest, HeadEnd) {
  EXPECT_FALSE(auth::detail::request_head_complete(""));
  EXPECT_FALSE(auth::detail::request_head_complete("GET /cb HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(auth::detail::request_head_complete("GET /cb HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(auth::detail::request_head_complete("GET /cb HTTP/1.1\n\n"));
}

TEST(CallbackRequest, AnswerBytes) {
  // Content-Length is the byte count of the body, 8 for "<p>x</p>". Connection: close tells the
  // browser that the socket is dropped after this answer.
  EXPECT_EQ(auth::detail::http_answer(auth::detail::kStatusBadRequest, "<p>x</p>"),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 8\r\n"
            "Connection: close\r\n\r\n<p>x</p>");
}

// callback_listen_address takes the host and port from the redirect URI. When the URI names the
// scheme's default port (80 for http, 443 for https), the port falls back to 9472; the same
// happens when no port is given. Port 443 under http is kept, because it is not http's default.
// IPv6 brackets are stripped from the host.
TEST(CallbackListener, ListenAddressTable) {
  struct Case {
    const char* uri;
    const char* host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/cb", "127.0.0.1", 9472},
      {"http://127.0.0.1:80/cb", "127.0.0.1", 9472},
      {"https://127.0.0.1:443/cb", "127.0.0.1", 9472},
      {"http://127.0.0.1:443/cb", "127.0.0.1", 443},
      {"http://localhost:5000/cb", "localhost", 5000},
      {"http://[::1]:5001/cb", "::1", 5001},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.uri);
    ASSERT_TRUE(u);
    const auto a = auth::callback_listen_address(*u);
    EXPECT_EQ(a.host, c.host) << c.uri;
    EXPECT_EQ(a.port, c.port) << c.uri;
  }
}

// A client connection to the listener that sends what and when the test says.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A 10 s receive timeout bounds read_all, so a listener that never closes makes the test fail
    // instead of hang.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send to a socket the listener has already closed from raising SIGPIPE in
  // the test process. The result is ignored, because tests judge only what comes back.
  void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes the connection.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      // recv returns 0 when the peer closes and -1 when the receive timeout expires; either one
      // ends the loop with whatever bytes arrived.
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Waits (up to 30 s) until the listener on 127.0.0.1:`port` has taken every connection out of
// its accept queue: the length of that queue is the receive-queue field of the listening
// socket's row in /proc/net/tcp.
void wait_until_accepted(int port) {
  char local[16];
  // /proc/net/tcp writes a local address as a hex IP, a colon and a hex port; for example, port
  // 9472 appears as "0100007F:2500".
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  // 3,000 rounds of 10 ms give the 30 s bound.
  for (int i = 0; i < 3'000; ++i) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    bool queued = false;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues;
      fields >> slot >> address >> remote >> state >> queues;
      // State "0A" is the listening state, so connected sockets on the same port are ignored. The
      // queues field reads "tx:rx", and any nonzero rx part means connections are still waiting to
      // be accepted.
      if (address == local && state == "0A") queued = !queues.ends_with(":00000000");
    }
    // Also returns at once if no matching listening row exists.
    if (!queued) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ADD_FAILURE records the failure but lets the test go on, so callers still run their later
  // checks.
  ADD_FAILURE() << "the listener on port " << port << " did not accept its connections";
}

// A listener on a free port serving the callback path "/cb".
struct Listening {
  int port = free_port();
  std::shared_ptr<auth::CallbackSlot> slot = std::make_shared<auth::CallbackSlot>();
  std::unique_ptr<auth::CallbackTask> task;

  // Uses default CallbackLimits unless a test narrows the connection time or the connection count.
  explicit Listening(auth::CallbackLimits limits = {}) {
    auto listener = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(listener.ok());
    // The slot is shared with the task, which stores the callback result in it; tests read it
    // through peek.
    auto started = auth::CallbackTask::start(std::move(listener).value(), "/cb", slot, limits);
    EXPECT_TRUE(started.ok());
    task = std::move(started).value();
  }
  std::optional<auth::CallbackResult> outcome() {
    // Polls the slot for up to 30 s and returns nullopt if nothing arrived, which the caller's
    // EXPECT_EQ then reports.
    for (int i = 0; i < 3'000 && !slot->peek(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return slot->peek();
  }
};

// The exact bytes every request that is not the callback gets back.
const std::string kNotFoundAnswer =
    auth::detail::http_answer(auth::detail::kStatusNotFound, auth::detail::kNotFoundPage);

TEST(CallbackListener, ServesTheCallbackThenCloses) {
  Listening l;
  const std::string answer = send_raw(l.port, "GET /cb?code=c1&state=s1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer, auth::detail::http_answer(auth::detail::kStatusOk, auth::detail::kSuccessPage));
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackSuccess{"c1", "s1"}}));
  // The listener is closed once the callback is served: a second connection is refused.
  for (int i = 0; i < 3'000 && send_raw(l.port, "") != "connect failed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(send_raw(l.port, "GET /cb?code=c2 HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST(CallbackListener, OtherConnectionsLeaveItWaiting) {
  // Stalled connections are dropped only after a minute here: the callback must not wait for that.
  auth::CallbackLimits limits;
  // At 60 s, stalled connections outlive the whole test body, so success within 15 s shows that
  // they do not delay the callback.
  limits.connection_time = std::chrono::seconds(60);
  Listening l(limits);
  // A speculative connection that sends nothing is closed without an answer.
  EXPECT_EQ(send_raw(l.port, ""), "");
  EXPECT_EQ(send_raw(l.port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kNotFoundAnswer);
  EXPECT_EQ(send_raw(l.port, "HEAD /cb?code=h&state=s HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
  EXPECT_EQ(send_raw(l.port, "GET /elsewhere?error=access_denied HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
  EXPECT_FALSE(l.slot->peek());
  // Connections that stall, open while the real callback arrives, hold nothing up.
  RawClient silent(l.port), half(l.port);
  ASSERT_TRUE(silent.connected() && half.connected());
  half.send("GET /cb?code=half");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(send_raw(l.port, "GET /cb?code=real&state=s HTTP/1.1\r\n\r\n"),
            auth::detail::http_answer(auth::detail::kStatusOk, auth::detail::kSuccessPage));
  // The elapsed time stays far below the 60 s limit, showing the callback was not queued behind
  // the stalled connections.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackSuccess{"real", "s"}}));
  // They are closed with the listener, unanswered.
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_EQ(half.read_all(), "");
}

TEST(CallbackListener, RequestInPiecesAndLongerThanOneRead) {
  Listening l;
  RawClient client(l.port);
  ASSERT_TRUE(client.connected());
  // A 9000-byte code, sent in two pieces with a 100 ms pause between them, makes the listener join
  // several reads before the head is complete; the full code must arrive intact.
  const std::string code(9000, 'a');
  client.send("GET /cb?code=" + code.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.send(code.substr(10) + "&state=late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.read_all(), auth::detail::http_answer(auth::detail::kStatusOk, auth::detail::kSuccessPage));
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackSuccess{code, "late"}}));
}

TEST(CallbackListener, PerConnectionLimits) {
  auth::CallbackLimits limits;
  limits.connection_time = std::chrono::milliseconds(300);
  Listening l(limits);
  // A connection that stalls is closed unanswered after its time.
  RawClient stalled(l.port);
  ASSERT_TRUE(stalled.connected());
  // The head has no blank line after it, so the listener waits for more bytes and then drops the
  // connection once 300 ms pass.
  stalled.send("GET /cb?code=slow HTTP/1.1\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stalled.read_all(), "");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The 250 ms lower bound leaves room for timer slack below the 300 ms limit, and the 5 s upper
  // bound shows the limit was applied.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // A request line that does not end within the byte limit is not the callback; a head at
  // the limit whose request line ended is judged by that line.
  const std::string prefix = "GET /cb?code=";
  // The request fills exactly kCallbackRequestMaxBytes with no line end, so reading stops at the
  // limit and the request is answered as not the callback.
  EXPECT_EQ(send_raw(l.port, prefix + std::string(auth::kCallbackRequestMaxBytes - prefix.size(), 'x')),
            kNotFoundAnswer);
  EXPECT_FALSE(l.slot->peek());
  const std::string line = "GET /cb?code=big&state=s HTTP/1.1\r\n";
  // 7 is the length of "X-Pad: ", so the head totals exactly the limit and has no closing blank
  // line; it is still judged by its finished request line.
  const std::string head = line + "X-Pad: " + std::string(auth::kCallbackRequestMaxBytes - line.size() - 7, 'p');
  ASSERT_EQ(head.size(), auth::kCallbackRequestMaxBytes);
  EXPECT_EQ(send_raw(l.port, head), auth::detail::http_answer(auth::detail::kStatusOk, auth::detail::kSuccessPage));
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackSuccess{"big", "s"}}));
}

TEST(CallbackListener, ConnectionsBeyondTheLimitWaitTheirTurn) {
  auth::CallbackLimits limits;
  limits.connection_time = std::chrono::milliseconds(300);
  // Two places, both taken by a and b, so the callback connection must wait for one of them to
  // expire after 300 ms.
  limits.max_connections = 2;
  Listening l(limits);
  RawClient a(l.port), b(l.port);
  ASSERT_TRUE(a.connected() && b.connected());
  // Makes sure a and b really hold both places before the callback connects; otherwise the
  // callback could be accepted first and the test would prove nothing.
  wait_until_accepted(l.port);
  // Both places are taken by silent connections; the callback is served once they expire.
  EXPECT_EQ(send_raw(l.port, "GET /cb?code=c&state=s HTTP/1.1\r\n\r\n"),
            auth::detail::http_answer(auth::detail::kStatusOk, auth::detail::kSuccessPage));
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackSuccess{"c", "s"}}));
}

TEST(CallbackListener, CallbackWithoutCodeEndsWithoutAnAnswer) {
  Listening l;
  // A callback with no code is a failure with no answer, so the client only sees the close and
  // reads "".
  EXPECT_EQ(send_raw(l.port, "GET /cb?state=x HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(l.outcome(), (auth::CallbackResult{CallbackFailure{"Unauthorized: OAuth callback missing authorization code."}}));
}

TEST(CallbackListener, PortInUseAndRebindAfterClose) {
  const int port = free_port();
  auto first = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_TRUE(first.ok());
  auto second = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_FALSE(second.ok());
  // The message ends with the OS error text and errno, 98 being EADDRINUSE on Linux.
  EXPECT_EQ(second.error().display(),
            "IO error: unable to bind OAuth callback listener: Address already in use (os error 98)");
  // After a served connection the port binds again at once (SO_REUSEADDR).
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(first).value(), "/cb", slot);
  ASSERT_TRUE(task.ok());
  // abort right after a served connection must leave the port free for an immediate rebind, with
  // no wait for old connection states.
  send_raw(port, "GET /cb?code=c HTTP/1.1\r\n\r\n");
  (*task)->abort();
  EXPECT_TRUE(auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)}).ok());
}

// Any 127.x address and "localhost" bind. The wildcard address, other addresses and other names
// are refused, and the refused host is named in the message.
TEST(CallbackListener, BindsByTheLoopbackRule) {
  struct Case {
    const char* host;
    std::string error;  // "": binds
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", ""},
      {"127.0.0.2", ""},
      {"localhost", ""},
      {"0.0.0.0", "unable to bind OAuth callback listener: 0.0.0.0 is not a loopback address"},
      {"192.0.2.1", "unable to bind OAuth callback listener: 192.0.2.1 is not a loopback address"},
      {"example.com", "unable to bind OAuth callback listener: example.com is not a loopback address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = auth::bind_callback_listener({c.host, static_cast<std::uint16_t>(free_port())});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().display();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(CallbackListener, AbortWhileAConnectionSendsNothing) {
  const int port = free_port();
  auto listener = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_TRUE(listener.ok());
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(listener).value(), "/cb", slot);
  ASSERT_TRUE(task.ok());
  // A client that connects and sends nothing: the task waits in its read until aborted.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The task must already hold the connection and be waiting in its read, so that abort is tested
  // on a task blocked in a read.
  wait_until_accepted(port);
  (*task)->abort();
  char b = 0;
  // recv returning 0 is an orderly close with no bytes.
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);  // closed without an answer
  ::close(fd);
  EXPECT_FALSE(slot->peek());
  // After abort, the port can be bound again, so the listening socket was released.
  EXPECT_TRUE(auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)}).ok());
}

}  // namespace
}  // namespace palvin::testing
