// Names beyond ASCII are looked up and requested in their ASCII form whatever the locale (the
// tests run in the C locale): a redirect whose Location carries a UTF-8 host is followed by the
// client's own bounded lookup, named when that lookup hangs, and refused with a clear text when
// the name has no ASCII form; a proxy's name beyond ASCII is looked up the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "net/curl_url.hpp"
#include "net/http_client.hpp"
#include "support/fixture_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/gate.hpp"

namespace palvin::net {
namespace {

using testing::FixtureResponse;
using testing::FixtureServer;
using testing::ForwardProxy;

// "bücher.test" in UTF-8, and its ASCII form.
const std::string kUtf8Name = "b\xC3\xBC" "cher.test";
const std::string kAsciiName = "xn--bcher-kva.test";

// A resolver that answers from `names`, holds `hung` until the test ends, and records what it
// was asked.
struct Resolver {
  std::map<std::string, std::vector<IpAddress>> names;
  std::string hung;
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<testing::Gate> release = std::make_shared<testing::Gate>();
  ~Resolver() { release->open(); }

  HostResolver fn() const {
    return [names = names, hung = hung, asked = asked, mu = mu, released = release->opened()](
               const std::string& host, std::uint16_t) {
      {
        const std::lock_guard<std::mutex> lock(*mu);
        asked->push_back(host);
      }
      if (host == hung) {
        released.wait();
        return std::vector<IpAddress>{};
      }
      const auto it = names.find(host);
      return it != names.end() ? it->second : std::vector<IpAddress>{};
    };
  }
  std::vector<std::string> seen() const {
    const std::lock_guard<std::mutex> lock(*mu);
    return *asked;
  }
};

TEST(AsciiHost, HostsAndUrlsInTheirAsciiForm) {
  struct Case {
    std::string in;
    std::optional<std::string> host;
  };
  const Case hosts[] = {
      {"example.com", "example.com"},
      {"[::1]", "[::1]"},
      {kUtf8Name, kAsciiName},
      {"B\xC3\x9C" "CHER.test", kAsciiName},  // upper case folded as the URL parser folds it
      {"b%C3%BCcher.test", "b%C3%BCcher.test"},  // ASCII: as it is
      {"a\xC0z.test", std::nullopt},              // not UTF-8
      {"\xE2\x98\x83 x.test", std::nullopt},      // a space
  };
  for (const auto& c : hosts) {
    EXPECT_EQ(ascii_host(c.in), c.host) << c.in;
  }
  EXPECT_EQ(with_ascii_host("http://" + kUtf8Name + ":8080/a%20b?q=" + "\xC3\xBC"),
            "http://" + kAsciiName + ":8080/a%20b?q=" + "\xC3\xBC");
  EXPECT_EQ(with_ascii_host("https://example.com/\xC3\xBC"), "https://example.com/\xC3\xBC");
  EXPECT_EQ(with_ascii_host("http://a\xC0z.test/"), std::nullopt);
}

// A redirect to a host written in UTF-8 goes to its ASCII form, which the client's own resolver
// is asked for; a hanging lookup of it ends at the limit naming it; a host with no ASCII form
// fails saying so.
TEST(AsciiHost, ARedirectToAUtf8HostIsFollowedByItsAsciiForm) {
  FixtureServer first{"127.0.0.1"};
  FixtureServer second{"127.0.0.2"};
  second.set("/end", FixtureResponse::html("reached"));
  first.set("/", FixtureResponse::redirect("http://" + kUtf8Name + ":" + std::to_string(second.port()) + "/end"));
  first.set("/bad", FixtureResponse::redirect("http://a\xC0z.test/end"));

  Resolver resolver;
  resolver.names = {{kAsciiName, {IpAddress::v4_of(127, 0, 0, 2)}}};
  HttpClientOptions options;
  options.user_agent = "test";
  options.resolve = resolver.fn();
  const auto client = *build_http_client(std::move(options));
  const HttpResult r = client->get(first.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(std::get<HttpResponse>(r).body, "reached");
  EXPECT_EQ(std::get<HttpResponse>(r).effective_url,
            "http://" + kAsciiName + ":" + std::to_string(second.port()) + "/end");
  EXPECT_EQ(resolver.seen(), std::vector<std::string>{kAsciiName});
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].header("Host"), kAsciiName + ":" + std::to_string(second.port()));

  const HttpResult bad = client->get(first.url("/bad"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(bad));
  EXPECT_EQ(std::get<HttpFailure>(bad).text, "The host name a\xC0z.test is not a valid international domain name.");

  Resolver hanging;
  hanging.hung = kAsciiName;
  HttpClientOptions slow;
  slow.user_agent = "test";
  slow.timeout = std::chrono::seconds(1);
  slow.resolve = hanging.fn();
  const HttpResult hung = (*build_http_client(std::move(slow)))->get(first.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(hung));
  EXPECT_EQ(std::get<HttpFailure>(hung).kind, HttpFailureKind::Timeout);
  EXPECT_EQ(std::get<HttpFailure>(hung).text, "The name " + kAsciiName + " could not be looked up within 1 second.");
  EXPECT_TRUE(std::get<HttpFailure>(hung).at_lookup);
}

// A proxy named beyond ASCII is looked up in its ASCII form and reached at the answer.
TEST(AsciiHost, AProxyNamedBeyondAsciiIsLookedUpInItsAsciiForm) {
  FixtureServer origin{"127.0.0.2"};
  origin.set("/", FixtureResponse::html("through"));
  ForwardProxy proxy;
  Resolver resolver;
  resolver.names = {{kAsciiName, {IpAddress::v4_of(127, 0, 0, 1)}}};
  HttpClientOptions options;
  options.user_agent = "test";
  options.resolve = resolver.fn();
  options.proxy_environment.variables = {{"http_proxy", "http://" + kUtf8Name + ":" + std::to_string(proxy.port())}};
  const HttpResult r = (*build_http_client(std::move(options)))->get(origin.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(std::get<HttpResponse>(r).body, "through");
  EXPECT_EQ(resolver.seen(), std::vector<std::string>{kAsciiName});
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace palvin::net
