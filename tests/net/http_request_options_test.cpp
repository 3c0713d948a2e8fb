// Per-request settings of the HTTP client: the method, request headers that replace the
// client's defaults, and ending a transfer at the head of the final response.
#include <gtest/gtest.h>

#include <variant>

#include "net/http_client.hpp"
#include "net/http_client_detail.hpp"
#include "support/fixture_server.hpp"

namespace palvin::net {
namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using namespace std::chrono_literals;

HttpClientHandle make_client(std::chrono::milliseconds timeout = 5s) {
  HttpClientOptions options;
  options.user_agent = "dudezodavar/0.1";
  options.timeout = timeout;
  auto client = build_http_client(std::move(options));
  EXPECT_TRUE(client.ok());
  return *client;
}

// Unwraps a result: a failure is recorded as a non-fatal test failure with its kind and text, and
// an empty response is returned so the calling test's later checks still run.
HttpResponse response_of(HttpResult r) {
  if (const auto* f = std::get_if<HttpFailure>(&r)) {
    ADD_FAILURE() << "request failed: " << static_cast<int>(f->kind) << " " << f->text;
    return {};
  }
  return std::get<HttpResponse>(std::move(r));
}

TEST(HttpRequestOptions, HeadFollowsRedirectsAsHeadAndReadsNoBody) {
  FixtureServer site;
  // A declared length far above the cap does not matter: a HEAD answer has no body.
  FixtureResponse big = FixtureResponse::html("x");
  // 10 MiB is declared against the 16-byte cap set below; a HEAD answer is not read for a body, so
  // the cap never applies.
  big.declared_length = 10u * 1024u * 1024u;
  big.headers.emplace_back("Server", "fixture/1");
  site.set("/end", big);
  site.set("/start", FixtureResponse::redirect("/end", 301));
  auto client = make_client();
  RequestOptions request;
  request.max_body_bytes = 16;
  // The 301 from /start is followed, and the recorded requests show that the second hop still went
  // out as HEAD.
  const auto response = response_of(client->send(HttpMethod::Head, site.url("/start"), request));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.effective_url, site.url("/end"));
  EXPECT_EQ(response.redirect_count, 1u);
  EXPECT_TRUE(response.body.empty());
  // A lowercase name finds the "Server" header, so header lookup ignores case.
  ASSERT_EQ(response.header_values("server").size(), 1u);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "HEAD");
}

TEST(HttpRequestOptions, RequestHeadersReplaceDefaultsOfTheSameName) {
  FixtureServer site;
  site.set("/", FixtureResponse::text("{}", "application/json"));
  auto client = make_client();
  RequestOptions request;
  // The lowercase "accept" replaces the client's default Accept; Range has no default and is
  // simply added.
  request.headers = {{"accept", "application/dns-json"}, {"Range", "bytes=0-0"}};
  (void)response_of(client->get(site.url("/"), request));
  (void)response_of(client->get(site.url("/")));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> accepts;
  // Both spellings are gathered, so a default Accept left next to the request's accept would show
  // up as a second value.
  for (const auto& [k, v] : requests[0].headers) {
    if (k == "Accept" || k == "accept") accepts.push_back(v);
  }
  EXPECT_EQ(accepts, std::vector<std::string>{"application/dns-json"});
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[0].header("User-Agent"), "dudezodavar/0.1");
  // The next request of the same client is back to the defaults.
  EXPECT_EQ(requests[1].header("Accept"), "*/*");
  EXPECT_EQ(requests[1].header("Range"), "");
}

TEST(HttpRequestOptions, HeadersThatCannotBeSentFailTheRequestUnsent) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("x"));
  auto client = make_client();
  // Each list holds one header that cannot be written as a single line: a CR LF in the value, a
  // line feed in the name, an empty name, a space in the name, and a colon in the name.
  const std::vector<HttpHeader> bad[] = {
      {{"X-Test", "a\r\nInjected: 1"}}, {{"X-Te\nst", "a"}}, {{"", "a"}}, {{"X Test", "a"}}, {{"X:Test", "a"}}};
  for (const auto& headers : bad) {
    RequestOptions request;
    request.headers = headers;
    const auto result = client->get(site.url("/"), request);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(result)) << headers[0].name;
    EXPECT_EQ(std::get<HttpFailure>(result).kind, HttpFailureKind::Network);
  }
  // No request reached the server, so the headers are rejected before anything is sent.
  EXPECT_TRUE(site.requests().empty());
}

TEST(HttpRequestOptions, WithoutReadBodyTheTransferEndsAtTheHead) {
  FixtureServer site;
  // A body far above the cap that would stall after its first bytes: neither matters.
  FixtureResponse endless = FixtureResponse::html(std::string(8u * 1024u * 1024u, 'x'), 206);
  endless.stall_after_bytes = 1024;
  endless.headers.emplace_back("Server", "slow");
  site.set("/big", endless);
  site.set("/empty", FixtureResponse::html(""));
  auto client = make_client(30s);
  RequestOptions request;
  request.read_body = false;
  request.max_body_bytes = 16;
  const auto t0 = std::chrono::steady_clock::now();
  const auto big = response_of(client->get(site.url("/big"), request));
  // 15 s is half the 30 s limit, so a transfer that waited on the stalled body until the limit
  // would fail this check.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);  // not held by the stalled body
  EXPECT_EQ(big.status, 206);
  EXPECT_TRUE(big.body.empty());
  EXPECT_EQ(big.header_values("server").at(0), "slow");
  // With no body at all, ending at the head still yields the plain 200.
  const auto empty = response_of(client->get(site.url("/empty"), request));
  EXPECT_EQ(empty.status, 200);
}

// Defaults whose name matches a request header's name, ignoring case, are dropped; the rest keep
// their order, and the request's headers follow in order with their own spelling.
TEST(HttpRequestOptions, HeaderLinesTable) {
  const std::vector<std::string> defaults = {"Accept: */*", "Accept-Encoding: gzip"};
  struct Case {
    std::vector<HttpHeader> request;
    std::vector<std::string> want;
  };
  // "Accept-Enc" shares a prefix with "Accept-Encoding" but is not equal, so both are kept; a tab
  // inside a value is accepted.
  const Case cases[] = {
      {{}, {"Accept: */*", "Accept-Encoding: gzip"}},
      {{{"ACCEPT", "a/b"}}, {"Accept-Encoding: gzip", "ACCEPT: a/b"}},
      {{{"Accept-Enc", "x"}}, {"Accept: */*", "Accept-Encoding: gzip", "Accept-Enc: x"}},
      {{{"Range", "bytes=0-0"}, {"Accept", "a\tb"}}, {"Accept-Encoding: gzip", "Range: bytes=0-0", "Accept: a\tb"}},
  };
  for (const auto& c : cases) {
    const auto got = detail::request_header_lines(defaults, c.request);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  // A DEL byte in one value makes the whole result empty rather than dropping only that header.
  EXPECT_FALSE(detail::request_header_lines(defaults, {{"Accept", std::string("a\x7f")}}).has_value());
}

}  // namespace
}  // namespace palvin::net
