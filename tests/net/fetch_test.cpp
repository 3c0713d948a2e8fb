// The page fetcher against loopback fixture servers: limits, redirects, headers, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/fetch.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace palvin::net {
namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using namespace std::chrono_literals;

// Builds a client with a 5 s limit unless a test asks for more. A failed build is recorded as a
// test failure here, so each test can read the handle directly.
HttpClientHandle make_client(std::chrono::milliseconds timeout = 5s,
                             std::string user_agent = "dudezodavar/0.1") {
  HttpClientOptions options;
  options.user_agent = std::move(user_agent);
  options.timeout = timeout;
  auto client = build_http_client(std::move(options));
  EXPECT_TRUE(client.ok());
  return *client;
}

// Parses the text first, so that a URL the parser refuses shows up as its own failure, with the
// text in the message.
FetchOutcome fetch(const HttpClient& client, const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return fetch_page(client, *url);
}

// On a failed fetch this records the failure and returns a static placeholder page. Because it is
// static, the reference stays valid, and the caller's later checks run against empty fields.
const FetchedPage& page_of(const FetchOutcome& outcome) {
  if (const auto* failure = std::get_if<FetchFailure>(&outcome)) {
    ADD_FAILURE() << "fetch failed: kind " << static_cast<int>(failure->error.kind) << " "
                  << failure->error.text;
    static const FetchedPage empty{*url::parse("http://invalid/"), *url::parse("http://invalid/")};
    return empty;
  }
  return std::get<FetchedPage>(outcome);
}

// Mirrors page_of. A fetch that succeeded gives a Network error with the text "<succeeded>", which
// makes any comparison with the expected error fail visibly.
FetchError error_of(const FetchOutcome& outcome) {
  if (const auto* failure = std::get_if<FetchFailure>(&outcome)) return failure->error;
  ADD_FAILURE() << "fetch succeeded with status " << std::get<FetchedPage>(outcome).status;
  return FetchError::network("<succeeded>");
}

TEST(Fetch, ReadsAPageWithTheClientsDefaultHeaders) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("<h1>Hi</h1>"));
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/"));
  const auto& page = page_of(outcome);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<h1>Hi</h1>");
  // The body "<h1>Hi</h1>" is 11 bytes: 4 + 2 + 5.
  EXPECT_EQ(page.html_bytes, 11u);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.final_url.href(), page.requested_url.href());
  EXPECT_FALSE(page.x_robots_tag.has_value());
  EXPECT_FALSE(page.link.has_value());
  // The time taken must stay under the client's 5 s limit.
  EXPECT_LT(page.response_ms, 5000u);

  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "dudezodavar/0.1");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

// A 404 or 500 answer still comes back as a FetchedPage with its status and body. Only transport
// problems become a FetchFailure.
TEST(Fetch, AnErrorStatusIsASuccessfulFetch) {
  FixtureServer site;
  site.set("/gone", FixtureResponse::html("<p>missing</p>", 404));
  site.set("/broken", FixtureResponse::html("oops", 500));
  auto client = make_client();
  const auto gone = fetch(*client, site.url("/gone"));
  EXPECT_EQ(page_of(gone).status, 404);
  EXPECT_EQ(page_of(gone).body, "<p>missing</p>");
  EXPECT_EQ(page_of(fetch(*client, site.url("/broken"))).status, 500);
}

TEST(Fetch, EmptyBody) {
  FixtureServer site;
  site.set("/empty", FixtureResponse::html(""));
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/empty"));
  EXPECT_EQ(page_of(outcome).body, "");
  EXPECT_EQ(page_of(outcome).html_bytes, 0u);
}

TEST(Fetch, SizeLimitsAtTheBoundary) {
  // The limit is 5 × 1024 × 1024 bytes. Each way of learning the size is tried at the limit and
  // one byte past it.
  constexpr std::size_t kLimit = 5'242'880;
  struct Case {
    const char* name;
    std::size_t size;
    bool gzip;
    bool chunked;
    std::optional<std::string> error;  // nothing: read in full
  };
  const Case cases[] = {
      {"declared length at the limit", kLimit, false, false, std::nullopt},
      {"declared length one past", kLimit + 1, false, false, kDeclaredTooLargeText},
      {"gzip decoding to the limit", kLimit, true, false, std::nullopt},
      {"gzip decoding one past", kLimit + 1, true, false, kDecodedTooLargeText},
      {"chunked body at the limit", kLimit, false, true, std::nullopt},
      {"chunked body one past", kLimit + 1, false, true, kDecodedTooLargeText},
  };
  FixtureServer site;
  // The limit is 20 s because the bodies here are about 5 MiB.
  auto client = make_client(20s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureResponse r = FixtureResponse::text(std::string(c.size, 'a'));
    r.gzip = c.gzip;
    r.chunked = c.chunked;
    // Every case replaces the same path on one server, so one client serves all six.
    site.set("/big", r);
    const auto outcome = fetch(*client, site.url("/big"));
    if (c.error) {
      EXPECT_EQ(error_of(outcome), FetchError::network(*c.error));
    } else {
      EXPECT_EQ(page_of(outcome).html_bytes, c.size);
      EXPECT_EQ(page_of(outcome).body.size(), c.size);
    }
  }
}

TEST(Fetch, GzipBodyIsDecodedAndCountedAfterDecoding) {
  FixtureServer site;
  FixtureResponse r = FixtureResponse::html(std::string(10'000, 'x'));
  r.gzip = true;
  site.set("/z", r);
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/z"));
  EXPECT_EQ(page_of(outcome).body, std::string(10'000, 'x'));
  // html_bytes counts the decoded 10,000 bytes, not the compressed size on the wire.
  EXPECT_EQ(page_of(outcome).html_bytes, 10'000u);
}

TEST(Fetch, CorruptGzipIsANetworkError) {
  FixtureServer site;
  FixtureResponse r = FixtureResponse::html("this is not gzip data at all");
  // Only the header is added and r.gzip stays unset, so the body claims to be gzip but is plain
  // text.
  r.headers.emplace_back("Content-Encoding", "gzip");
  site.set("/bad", r);
  auto client = make_client();
  const auto error = error_of(fetch(*client, site.url("/bad")));
  EXPECT_EQ(error.kind, FetchError::Kind::Network);
  EXPECT_FALSE(error.text.empty());
}

TEST(Fetch, FiveRedirectsAreFollowedAndASixthFails) {
  FixtureServer site;
  site.set("/end", FixtureResponse::html("done"));
  site.redirect_chain("/five", 5, "/end");
  site.redirect_chain("/six", 6, "/end");
  auto client = make_client();

  const auto five = fetch(*client, site.url("/five0"));
  EXPECT_EQ(page_of(five).final_url.href(), site.url("/end"));
  EXPECT_EQ(page_of(five).requested_url.href(), site.url("/five0"));
  EXPECT_EQ(page_of(five).body, "done");

  // Only the five-redirect fetch reaches /end, once. The six-hop chain fails before its final
  // target is requested.
  const auto six = fetch(*client, site.url("/six0"));
  EXPECT_EQ(error_of(six).kind, FetchError::Kind::Network);
  EXPECT_EQ(site.hits("/end"), 1u);
}

// A 301 to a different host is followed, and final_url records that host.
TEST(Fetch, RedirectToAnotherHostEndsThere) {
  FixtureServer site;
  FixtureServer other("127.0.0.2");
  other.set("/landing", FixtureResponse::html("other site"));
  site.set("/away", FixtureResponse::redirect(other.url("/landing"), 301));
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/away"));
  EXPECT_EQ(page_of(outcome).final_url.href(), other.url("/landing"));
  EXPECT_EQ(page_of(outcome).body, "other site");
}

TEST(Fetch, RedirectsLeaveOnlyHttpAndHttps) {
  FixtureServer site;
  site.set("/file", FixtureResponse::redirect("file:///etc/passwd"));
  site.set("/ftp", FixtureResponse::redirect("ftp://127.0.0.1/x"));
  auto client = make_client();
  for (const char* path : {"/file", "/ftp"}) {
    SCOPED_TRACE(path);
    // A redirect to a file: or ftp: target ends as a Network error, not as a page.
    EXPECT_EQ(error_of(fetch(*client, site.url(path))).kind, FetchError::Kind::Network);
  }
  // Nor does the first request speak anything else.
  EXPECT_EQ(error_of(fetch(*client, "file:///etc/hostname")).kind, FetchError::Kind::Network);
}

TEST(Fetch, HeaderValuesAreJoinedAndNonTextValuesSkipped) {
  FixtureServer site;
  FixtureResponse both = FixtureResponse::html("x");
  both.headers = {{"X-Robots-Tag", "noindex"},
                  {"Link", "<https://a.example/>; rel=\"canonical\""},
                  {"x-robots-tag", "nofollow"},
                  {"X-Robots-Tag", "noarchive \xC3\xA9"},
                  {"Link", "</style.css>; rel=preload"}};
  site.set("/both", both);

  FixtureResponse only_bad = FixtureResponse::html("x");
  only_bad.headers = {{"X-Robots-Tag", "none\xFF"}, {"Link", "\x01"}};
  only_bad.content_type = "text/html; charset=\xE9";
  site.set("/bad", only_bad);

  auto client = make_client();
  const auto good = fetch(*client, site.url("/both"));
  // Header names are matched regardless of case, and repeated values are joined with ", " in
  // arrival order. The third X-Robots-Tag value contains bytes above 0x7F, so it is dropped.
  EXPECT_EQ(page_of(good).x_robots_tag, "noindex, nofollow");
  EXPECT_EQ(page_of(good).link,
            "<https://a.example/>; rel=\"canonical\", </style.css>; rel=preload");

  // When every value of a header is unusable, the field is nullopt. The same holds for a content
  // type carrying a byte above 0x7F.
  const auto bad = fetch(*client, site.url("/bad"));
  EXPECT_EQ(page_of(bad).x_robots_tag, std::nullopt);
  EXPECT_EQ(page_of(bad).content_type, std::nullopt);
}

TEST(Fetch, HeadersComeFromTheFinalResponseOnly) {
  FixtureServer site;
  FixtureResponse hop = FixtureResponse::redirect("/final");
  hop.headers.emplace_back("X-Robots-Tag", "noindex");
  hop.headers.emplace_back("Link", "</hop>; rel=canonical");
  site.set("/hop", hop);
  FixtureResponse final_page = FixtureResponse::html("x");
  final_page.headers.emplace_back("Link", "</final>; rel=canonical");
  site.set("/final", final_page);
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/hop"));
  // The redirect hop's X-Robots-Tag and Link are not kept. Only the final response's headers
  // count.
  EXPECT_EQ(page_of(outcome).x_robots_tag, std::nullopt);
  EXPECT_EQ(page_of(outcome).link, "</final>; rel=canonical");
}

TEST(Fetch, InvalidUtf8IsReplacedWhileBytesAreCountedRaw) {
  FixtureServer site;
  // "a", a lone continuation byte, "b", a truncated three-byte sequence, "c".
  site.set("/bytes", FixtureResponse::html(std::string("a\x80" "b\xE2\x82" "c")));
  auto client = make_client();
  const auto outcome = fetch(*client, site.url("/bytes"));
  // Each invalid sequence becomes one replacement character (EF BF BD), including the two-byte
  // truncated one. html_bytes still counts the six raw bytes: a, 0x80, b, 0xE2, 0x82, c.
  EXPECT_EQ(page_of(outcome).body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_EQ(page_of(outcome).html_bytes, 6u);
}

TEST(Fetch, AStalledBodyIsANetworkErrorAndAStalledHeadATimeout) {
  FixtureServer site;
  FixtureResponse body_stall = FixtureResponse::html(std::string(1000, 'b'));
  body_stall.stall_after_bytes = 100;
  site.set("/body", body_stall);
  FixtureResponse head_stall = FixtureResponse::html("late");
  head_stall.delay_head = 5s;
  site.set("/head", head_stall);
  site.set("/hop", FixtureResponse::redirect("/head"));

  // With a 300 ms limit, the body stall at byte 100 happens after the head has arrived and is
  // reported as Network. The 5 s head delay is reported as a timeout.
  auto client = make_client(300ms);
  const auto body = error_of(fetch(*client, site.url("/body")));
  EXPECT_EQ(body.kind, FetchError::Kind::Network);
  EXPECT_FALSE(body.text.empty());
  EXPECT_EQ(error_of(fetch(*client, site.url("/head"))), FetchError::timeout());
  // A redirect hop that arrived in time does not make a later stall a body stall.
  EXPECT_EQ(error_of(fetch(*client, site.url("/hop"))), FetchError::timeout());
}

TEST(Fetch, ABodyShorterThanItsDeclaredLengthIsANetworkError) {
  FixtureServer site;
  FixtureResponse r = FixtureResponse::html("short");
  // The declared length is 100, but only the 5 bytes of "short" are sent.
  r.declared_length = 100;
  site.set("/short", r);
  auto client = make_client();
  EXPECT_EQ(error_of(fetch(*client, site.url("/short"))).kind, FetchError::Kind::Network);
}

TEST(Fetch, RefusedConnectionIsANetworkError) {
  int port = 0;
  {
    FixtureServer gone;
    port = gone.port();
  }
  auto client = make_client();
  const auto error = error_of(fetch(*client, "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(error.kind, FetchError::Kind::Network);
  EXPECT_FALSE(error.text.empty());
}

TEST(Fetch, ParallelFetchesShareOneClient) {
  FixtureServer site;
  for (int i = 0; i < 8; ++i) {
    site.set("/p" + std::to_string(i), FixtureResponse::html("page " + std::to_string(i)));
  }
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // There are 8 threads of 25 fetches each, 200 in all. The (t + n) % 8 index sends every thread
  // through every path, so a count of 200 means no fetch got another thread's body.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        const int i = (t + n) % 8;
        const auto outcome = fetch(*client, site.url("/p" + std::to_string(i)));
        const auto* page = std::get_if<FetchedPage>(&outcome);
        if (page != nullptr && page->body == "page " + std::to_string(i)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
}

TEST(HttpClientBuild, RefusesAUserAgentWithControlCharacters) {
  // CR LF, DEL and 0x01 are each refused when the client is built. Tab is accepted, as shown
  // below.
  for (const char* agent : {"bot\r\nX-Evil: 1", "bot\x7F", "bot\x01"}) {
    HttpClientOptions options;
    options.user_agent = agent;
    const auto client = build_http_client(options);
    ASSERT_FALSE(client.ok()) << agent;
    EXPECT_EQ(client.error().kind(), AppError::Kind::Crawl);
    EXPECT_EQ(client.error().text(),
              "The user agent contains control characters and cannot be sent.");
  }
  HttpClientOptions tab;
  tab.user_agent = "bot\tv1";
  EXPECT_TRUE(build_http_client(tab).ok());
}

TEST(HttpClientBuild, UsesTheServiceConfiguration) {
  FixtureServer site;
  site.set("/", FixtureResponse::html("routed"));
  ServiceConfig services;
  // Requests for a made-up host go to the fixture instead.
  services.connect_to = {"fixture.test:80:127.0.0.1:" + std::to_string(site.port())};
  auto client = build_http_client("dudezodavar/0.1 backlink-verifier", services);
  ASSERT_TRUE(client.ok());
  // The overload that takes a ServiceConfig sets a 30,000 ms limit.
  EXPECT_EQ((*client)->options().timeout, std::chrono::milliseconds(30'000));
  const auto outcome = fetch(**client, "http://fixture.test/");
  EXPECT_EQ(page_of(outcome).body, "routed");
  EXPECT_EQ(site.requests().at(0).header("User-Agent"), "dudezodavar/0.1 backlink-verifier");
  EXPECT_EQ(site.requests().at(0).header("Host"), "fixture.test");
}

TEST(Fetch, HttpsTrustsTheExtraCaFileOnly) {
  palvin::testing::TempDir dir;
  const auto tls = palvin::testing::make_test_tls(dir.path());
  FixtureServer site("127.0.0.1", tls);
  site.set("/", FixtureResponse::html("secure"));
  // rfind from position 0 tests the prefix, confirming that the fixture serves HTTPS.
  ASSERT_EQ(site.url("/").rfind("https://", 0), 0u);

  ServiceConfig trusting;
  trusting.extra_ca_file = tls.ca_file.string();
  // Only the CA that make_test_tls wrote is added, through extra_ca_file.
  auto client = build_http_client("dudezodavar/0.1", trusting);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(page_of(fetch(**client, site.url("/"))).body, "secure");

  // Without the test CA the certificate is refused; TLS failures arrive as Network.
  auto plain = build_http_client("dudezodavar/0.1", ServiceConfig{});
  ASSERT_TRUE(plain.ok());
  const auto error = error_of(fetch(**plain, site.url("/")));
  EXPECT_EQ(error.kind, FetchError::Kind::Network);
  EXPECT_FALSE(error.text.empty());
}

TEST(HttpClientBuild, RefusesAMissingCaFile) {
  ServiceConfig services;
  services.extra_ca_file = "/nonexistent/ca.pem";
  const auto client = build_http_client("dudezodavar/0.1", services);
  // A missing CA file makes the build itself fail, with kind Crawl, before any request is made.
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().kind(), AppError::Kind::Crawl);
}

}  // namespace
}  // namespace palvin::net
