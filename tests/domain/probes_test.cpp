// The three reachability probes against loopback servers standing in for shop.test.
#include <gtest/gtest.h>

#include <functional>

#include "domain/lookup_client.hpp"
#include "domain/probes.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace palvin::domain {
namespace {

using palvin::testing::FixtureResponse;
using palvin::testing::FixtureServer;
using palvin::testing::ReceivedRequest;
using namespace std::chrono_literals;

// https://shop.test, https://www.shop.test and http://shop.test routed to two loopback
// servers; `answer` decides every response from the request (method, Host, path).
struct ProbeSites {
  // Declared before `tls` because members are built in order and `tls` writes its files under
  // `dir.path()`.
  palvin::testing::TempDir dir;
  // One certificate covers both names, so the single secure server passes verification whichever
  // Host the client asks for.
  palvin::testing::TestTls tls = palvin::testing::make_test_tls(dir.path(), {"shop.test", "www.shop.test"});
  FixtureServer secure{"127.0.0.1", tls};
  FixtureServer plain{"127.0.0.1"};
  // Each test sets this after construction; the handlers call it only when a request arrives, so
  // it must be set before `run()`.
  std::function<FixtureResponse(const std::string& scheme, const ReceivedRequest&)> answer;
  ServiceConfig services;

  ProbeSites() {
    // Besides "/", the handled paths are the redirect chain /r0 to /r6 and /end that one test
    // walks; any other path gets the fixture's own 404.
    for (const char* path : {"/", "/r0", "/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/end"}) {
      // The lambdas capture `this`, so a ProbeSites must stay where it was built for as long as
      // its servers serve.
      secure.set_handler(path, [this](const ReceivedRequest& r) { return answer("https", r); });
      plain.set_handler(path, [this](const ReceivedRequest& r) { return answer("http", r); });
    }
    // The client trusts the test CA through this file; without it every https probe would fail
    // verification.
    services.extra_ca_file = tls.ca_file.string();
    // Room for TLS handshakes in slow (sanitizer) builds; one test stalls a HEAD this long.
    services.lookup_request_timeout = 3s;
    // Each entry reads "host:port:address:port". Both names on 443 go to the one secure server and
    // both on 80 go to the plain one, so only the Host header tells the sites apart.
    services.connect_to = {"shop.test:443:127.0.0.1:" + std::to_string(secure.port()),
                           "www.shop.test:443:127.0.0.1:" + std::to_string(secure.port()),
                           "shop.test:80:127.0.0.1:" + std::to_string(plain.port()),
                           "www.shop.test:80:127.0.0.1:" + std::to_string(plain.port())};
  }

  // A fresh client per call. EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros
  // need a void function.
  std::vector<HttpProbe> run() {
    auto client = build_lookup_client(services);
    EXPECT_TRUE(client.ok());
    return run_probe_stage("shop.test", LookupRequests(**client));
  }

  // "METHOD scheme://host/path [Range]" for every request both servers saw.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    // Lists every secure request before any plain one, each group in the order its server received
    // them, whatever order the probes ran in.
    for (const auto* server : {&secure, &plain}) {
      for (const auto& r : server->requests()) {
        std::string line = r.method + " " + (server == &secure ? "https://" : "http://") + r.header("Host") + r.target;
        if (!r.header("Range").empty()) line += " " + r.header("Range");
        out.push_back(line);
      }
    }
    return out;
  }
};

// Takes the response by value and appends a Server header, leaving the fixture's other headers as
// they were.
FixtureResponse with_server(FixtureResponse r, std::string server) {
  r.headers.emplace_back("Server", std::move(server));
  return r;
}

// Renders a probe as one line with absent optionals written as "null", so a whole result compares
// as a vector of strings.
std::string flat(const HttpProbe& p) {
  auto o = [](const std::optional<std::string>& s) { return s ? *s : std::string("null"); };
  return p.url + " reachable=" + (p.reachable ? "true" : "false") +
         " status=" + (p.status_code ? std::to_string(*p.status_code) : "null") + " final=" + o(p.final_url) +
         " server=" + o(p.server);
}

std::vector<std::string> flat(const std::vector<HttpProbe>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(flat(r));
  return out;
}

// A 500 is still an answer: the http row keeps its status and server and is not retried, though it
// is not reachable. Only www's 405 leads to a one-byte GET, and that GET's 206 counts as
// reachable. The GET carries no Server header, so the row shows server=null.
TEST(Probes, HeadAnswersCountWhateverTheirStatusExcept405) {
  ProbeSites sites;
  sites.answer = [](const std::string& scheme, const ReceivedRequest& r) -> FixtureResponse {
    const std::string host = r.header("Host");
    if (scheme == "https" && host == "shop.test") return with_server(FixtureResponse::html("home"), "fixture/1.0");
    if (scheme == "http") return with_server(FixtureResponse::html("no", 500), "broken/2");
    // www: HEAD not allowed, the one-byte GET answers 206.
    if (r.method == "HEAD") return FixtureResponse::html("", 405);
    FixtureResponse partial = FixtureResponse::html("h", 206);
    partial.headers.emplace_back("Content-Range", "bytes 0-0/4");
    return partial;
  };
  EXPECT_EQ(flat(sites.run()),
            (std::vector<std::string>{
                "https://shop.test reachable=true status=200 final=null server=fixture/1.0",
                "http://shop.test reachable=false status=500 final=null server=broken/2",
                "https://www.shop.test reachable=true status=206 final=null server=null",
            }));
  // Exactly one GET is sent, to www and with a Range of one byte; every other probe is settled by
  // its HEAD.
  EXPECT_EQ(sites.log(), (std::vector<std::string>{"HEAD https://shop.test/", "HEAD https://www.shop.test/",
                                                   "GET https://www.shop.test/ bytes=0-0", "HEAD http://shop.test/"}));
}

// Each of the three sites answers its HEAD with 404, so the log holds exactly three requests and
// no GET fallbacks.
TEST(Probes, A404IsNotRetriedAndAllThreeRowsArePresent) {
  ProbeSites sites;
  sites.answer = [](const std::string&, const ReceivedRequest&) { return FixtureResponse::html("", 404); };
  const auto rows = sites.run();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(flat(row), row.url + " reachable=false status=404 final=null server=null");
  EXPECT_EQ(sites.log().size(), 3u);
}

TEST(Probes, RedirectsGiveTheFinalUrl) {
  ProbeSites sites;
  sites.answer = [](const std::string& scheme, const ReceivedRequest& r) -> FixtureResponse {
    const std::string host = r.header("Host");
    if (scheme == "http") return FixtureResponse::redirect("https://shop.test/", 301);
    if (host == "www.shop.test") return FixtureResponse::redirect("https://shop.test/welcome", 302);
    return with_server(FixtureResponse::html("home"), "nginx");
  };
  // /welcome has no handler: the fixture answers 404 there, which counts as the answer.
  EXPECT_EQ(flat(sites.run()),
            (std::vector<std::string>{
                "https://shop.test reachable=true status=200 final=null server=nginx",
                "http://shop.test reachable=true status=200 final=https://shop.test/ server=nginx",
                "https://www.shop.test reachable=false status=404 final=https://shop.test/welcome server=null",
            }));
}

// Three separate failure paths: a redirect chain too long for the client, a HEAD that times out
// but whose GET answers, and a Server value that is dropped.
TEST(Probes, FailedRequestsFallBackToGetAndLeaveNullsWhenBothFail) {
  ProbeSites sites;
  sites.answer = [](const std::string& scheme, const ReceivedRequest& r) -> FixtureResponse {
    const std::string host = r.header("Host");
    if (scheme == "https" && host == "shop.test") {
      // Six redirects and more for both methods.
      if (r.path == "/") return FixtureResponse::redirect("/r0");
      if (r.path == "/end") return FixtureResponse::html("end");
      // Reads the digit after "/r" and steps it by one: "/r3" gives '3' - '0' + 1 = 4, so "/r4".
      // The chain "/" → /r0 → … → /r6 → /r7 has no exit, and /r7 has no handler, so HEAD and GET
      // both fail and the row keeps its nulls.
      return FixtureResponse::redirect("/r" + std::to_string(r.path[2] - '0' + 1));
    }
    if (scheme == "http") {
      // HEAD stalls past the limit; the GET answers.
      if (r.method == "HEAD") {
        FixtureResponse late = FixtureResponse::html("");
        // Sixty seconds is far past the 3 s request limit, so the HEAD fails and the GET fallback
        // gives 200.
        late.delay_head = 60s;
        return late;
      }
      return FixtureResponse::html("x", 200);
    }
    // A server name with a byte outside visible ASCII is not passed on.
    return with_server(FixtureResponse::html("www"), "caf\xc3\xa9");
  };
  EXPECT_EQ(flat(sites.run()),
            (std::vector<std::string>{
                "https://shop.test reachable=false status=null final=null server=null",
                "http://shop.test reachable=true status=200 final=null server=null",
                "https://www.shop.test reachable=true status=200 final=null server=null",
            }));
  const auto log = sites.log();
  // Each failed HEAD leads to exactly one ranged GET; the fallback GET is never retried.
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET https://shop.test/ bytes=0-0"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET http://shop.test/ bytes=0-0"), 1);
}

// Nothing listens on loopback port 9, so every connection is refused. No CA file is set because no
// handshake is ever reached.
TEST(Probes, NothingListeningGivesThreeUnreachableRows) {
  ServiceConfig services;
  services.lookup_request_timeout = 500ms;
  services.connect_to = {"shop.test:443:127.0.0.1:9", "www.shop.test:443:127.0.0.1:9", "shop.test:80:127.0.0.1:9"};
  auto client = build_lookup_client(services);
  ASSERT_TRUE(client.ok());
  const auto rows = run_probe_stage("shop.test", LookupRequests(**client));
  EXPECT_EQ(flat(rows), (std::vector<std::string>{
                            "https://shop.test reachable=false status=null final=null server=null",
                            "http://shop.test reachable=false status=null final=null server=null",
                            "https://www.shop.test reachable=false status=null final=null server=null",
                        }));
}

// Shows the header name matching regardless of case, tab and space counting as allowed, and the
// first Server header winning. If that first value has a byte outside visible ASCII (such as
// 0x7f), the result is null even when a later value is fine.
TEST(Probes, ServerHeaderBytes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Server", "Apache/2.4 (Unix)"}}, "Apache/2.4 (Unix)"},
      {{{"server", "a\tb ~"}}, "a\tb ~"},
      {{{"Server", "first"}, {"Server", "second"}}, "first"},
      {{{"Server", "caf\xc3\xa9"}, {"Server", "ok"}}, std::nullopt},
      {{{"Server", std::string("a\x7f")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    net::HttpResponse response;
    for (const auto& [k, v] : c.headers) response.headers.push_back({k, v});
    EXPECT_EQ(visible_server_header(response), c.want);
  }
}

}  // namespace
}  // namespace palvin::domain
