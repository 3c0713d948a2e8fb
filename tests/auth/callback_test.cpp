// The loopback callback: reading the one request, the pages, and the listener's socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "auth/callback_listener.hpp"
#include "auth_fixture.hpp"
#include "url/url.hpp"

namespace palvin::testing {
namespace {

using auth::CallbackFailure;
using auth::CallbackSuccess;

std::string stopped_page(const std::string& escaped) {
  return "<html><body><h1>Sign-in stopped</h1><p>" + escaped + "</p><p>You can return to PALVIN Agent.</p></body></html>";
}

TEST(CallbackRequest, Table) {
  struct Case {
    std::string request;
    std::optional<std::string> answer_body;  // nullopt: no answer
    bool ok_status;
    auth::CallbackResult result;
  };
  const std::string success_page(auth::detail::kSuccessPage);
  const std::vector<Case> cases = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n", success_page, true,
       CallbackSuccess{"abc", "xyz"}},
      {"GET /any/path?code=a%20b+c&state=s HTTP/1.1\r\n\r\n", success_page, true, CallbackSuccess{"a b c", "s"}},
      {"GET /cb?code=first&code=second HTTP/1.1\r\n\r\n", success_page, true, CallbackSuccess{"first", std::nullopt}},
      {"GET /cb?error=access_denied HTTP/1.1\r\n\r\n", stopped_page("access_denied"), false,
       CallbackFailure{"Unauthorized: access_denied"}},
      {"GET /cb?error=x&error_description=%3Cb%3Eno%3C%2Fb%3E+%26+%22q%22+%27a%27&code=c HTTP/1.1\r\n\r\n",
       stopped_page("&lt;b&gt;no&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;"), false,
       CallbackFailure{"Unauthorized: <b>no</b> & \"q\" 'a'"}},
      {"GET /cb?error=x&error_description= HTTP/1.1\r\n\r\n", stopped_page(""), false,
       CallbackFailure{"Unauthorized: "}},
      {"GET /cb?state=s HTTP/1.1\r\n\r\n", std::nullopt, false,
       CallbackFailure{"Unauthorized: OAuth callback missing authorization code."}},
      {"", std::nullopt, false, CallbackFailure{"Unauthorized: OAuth callback did not include a request target."}},
      {"GET\r\n\r\n", std::nullopt, false,
       CallbackFailure{"Unauthorized: OAuth callback did not include a request target."}},
      {"  GET   /cb?code=k   HTTP/1.1", success_page, true, CallbackSuccess{"k", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = auth::detail::interpret_callback_request(c.request);
    EXPECT_EQ(reply.result, c.result);
    if (!c.answer_body) {
      EXPECT_FALSE(reply.answer);
      continue;
    }
    ASSERT_TRUE(reply.answer);
    EXPECT_EQ(*reply.answer, auth::detail::http_answer(c.ok_status, *c.answer_body));
  }
}

TEST(CallbackRequest, AnswerBytes) {
  EXPECT_EQ(auth::detail::http_answer(false, "<p>x</p>"),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 8\r\n"
            "Connection: close\r\n\r\n<p>x</p>");
}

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

// Runs one listener on a free port; returns what the client got and what the slot holds.
struct Served {
  std::string answer;
  std::optional<auth::CallbackResult> result;
};

Served serve_once(const std::string& bytes) {
  const int port = free_port();
  auto listener = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  EXPECT_TRUE(listener.ok());
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(listener).value(), slot);
  EXPECT_TRUE(task.ok());
  Served s;
  s.answer = send_raw(port, bytes);
  for (int i = 0; i < 500 && !slot->peek(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.result = slot->peek();
  return s;
}

TEST(CallbackListener, ServesOneConnectionThenCloses) {
  const int port = free_port();
  auto listener = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_TRUE(listener.ok());
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(listener).value(), slot);
  ASSERT_TRUE(task.ok());
  const std::string answer = send_raw(port, "GET /cb?code=c1&state=s1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer, auth::detail::http_answer(true, auth::detail::kSuccessPage));
  for (int i = 0; i < 500 && !slot->peek(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slot->peek(), (auth::CallbackResult{CallbackSuccess{"c1", "s1"}}));
  (*task)->abort();
  // The listener is closed: a second connection is refused.
  EXPECT_EQ(send_raw(port, "GET /cb?code=c2 HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST(CallbackListener, SilentFailuresAndClosedConnections) {
  Served s = serve_once("");
  EXPECT_EQ(s.answer, "");
  EXPECT_EQ(s.result, (auth::CallbackResult{CallbackFailure{"Unauthorized: OAuth callback did not include a request target."}}));
  s = serve_once("GET /cb?state=x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(s.answer, "");
  EXPECT_EQ(s.result, (auth::CallbackResult{CallbackFailure{"Unauthorized: OAuth callback missing authorization code."}}));
  // Only the first read counts: a request longer than 8192 bytes is judged on its first part.
  s = serve_once("GET /cb?code=" + std::string(9000, 'a') + "&state=late HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(s.result);
  const auto* ok = std::get_if<CallbackSuccess>(&*s.result);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->code.size(), auth::kCallbackReadBytes - std::string("GET /cb?code=").size());
  EXPECT_FALSE(ok->state);
}

TEST(CallbackListener, PortInUseAndRebindAfterClose) {
  const int port = free_port();
  auto first = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_TRUE(first.ok());
  auto second = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(),
            "IO error: unable to bind OAuth callback listener: Address already in use (os error 98)");
  // After a served connection the port binds again at once (SO_REUSEADDR).
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(first).value(), slot);
  ASSERT_TRUE(task.ok());
  send_raw(port, "GET /cb?code=c HTTP/1.1\r\n\r\n");
  (*task)->abort();
  EXPECT_TRUE(auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)}).ok());
}

TEST(CallbackListener, NeverBindsBeyondLoopback) {
  auto r = auth::bind_callback_listener({"0.0.0.0", static_cast<std::uint16_t>(free_port())});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unable to bind OAuth callback listener: could not resolve to any addresses");
}

TEST(CallbackListener, AbortWhileAConnectionSendsNothing) {
  const int port = free_port();
  auto listener = auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)});
  ASSERT_TRUE(listener.ok());
  auto slot = std::make_shared<auth::CallbackSlot>();
  auto task = auth::CallbackTask::start(std::move(listener).value(), slot);
  ASSERT_TRUE(task.ok());
  // A client that connects and sends nothing: the task waits in its read until aborted.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*task)->abort();
  char b = 0;
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);  // closed without an answer
  ::close(fd);
  EXPECT_FALSE(slot->peek());
  EXPECT_TRUE(auth::bind_callback_listener({"127.0.0.1", static_cast<std::uint16_t>(port)}).ok());
}

}  // namespace
}  // namespace palvin::testing
