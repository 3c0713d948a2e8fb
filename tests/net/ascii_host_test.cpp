// Hosts are read as the URL parser reads them, and names beyond ASCII looked up and requested in
// their ASCII form whatever the locale (the tests run in the C locale): a URL or a redirect's
// Location whose host is written in UTF-8 or percent-encoded is followed by the client's own
// bounded lookup, named when that lookup hangs, and refused with the parser's reason when the
// parser refuses the host; a proxy's name and a connect-to entry's hosts beyond ASCII are read
// the same way.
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
  // Client options whose names are looked up here.
  HttpClientOptions client_options() const {
    HttpClientOptions options;
    options.user_agent = "test";
    options.resolve = fn();
    return options;
  }
  std::vector<std::string> seen() const {
    const std::lock_guard<std::mutex> lock(*mu);
    return *asked;
  }
};

TEST(AsciiHost, HostsReadAsTheUrlParserReadsThem) {
  struct Case {
    std::string in;
    std::optional<std::string> ascii;
    std::string refusal;
  };
  // As libcurl's parser gives a host: percent-decoded already, so a "%" left in it is one.
  const Case decoded[] = {
      {"example.com", "example.com", ""},
      {"Example.COM", "Example.COM", ""},  // the same name: as it is
      {"[::1]", "[::1]", ""},
      {kUtf8Name, kAsciiName, ""},
      {"B\xC3\x9C" "CHER.test", kAsciiName, ""},  // upper case folded as the URL parser folds it
      {"0x7f.1", "127.0.0.1", ""},
      {"xn--a.test", std::nullopt, "invalid international domain name"},  // no valid A-label
      {"XN--A.test", std::nullopt, "invalid international domain name"},
      {"a\xC0z.test", std::nullopt, "invalid international domain name"},  // not UTF-8
      {"b%C3%BCcher.test", std::nullopt, "invalid domain character"},    // written "b%25C3..."
      {"a|b.test", std::nullopt, "invalid domain character"},
      {"\xE2\x98\x83 x.test", std::nullopt, "invalid domain character"},  // a space
      {"1.2.3.256", std::nullopt, "invalid IPv4 address"},
  };
  for (const auto& c : decoded) {
    const HostReading read = read_decoded_host(c.in);
    EXPECT_EQ(read.ascii, c.ascii) << c.in;
    EXPECT_EQ(read.refusal, c.refusal) << c.in;
  }
  // As a URL (or a connect-to entry) writes a host: decoded once.
  const Case written[] = {
      {"b%C3%BCcher.test", kAsciiName, ""},
      {kUtf8Name, kAsciiName, ""},
      {"%41b.test", "ab.test", ""},
      {"a%2541.test", std::nullopt, "invalid domain character"},
      {"a/b.test", std::nullopt, "invalid domain character"},
      {"a\tb.test", std::nullopt, "invalid domain character"},  // the URL parser would drop the tab
      {"xn--a.test", std::nullopt, "invalid international domain name"},
  };
  for (const auto& c : written) {
    const HostReading read = read_written_host(c.in);
    EXPECT_EQ(read.ascii, c.ascii) << c.in;
    EXPECT_EQ(read.refusal, c.refusal) << c.in;
  }
}

TEST(AsciiHost, UrlsWithTheHostTheUrlParserReads) {
  using Read = std::variant<std::string, RefusedHost>;
  const auto url_of = [](const Read& read) { return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : ""; };
  EXPECT_EQ(url_of(with_ascii_host("http://" + kUtf8Name + ":8080/a%20b?q=" + "\xC3\xBC")),
            "http://" + kAsciiName + ":8080/a%20b?q=" + "\xC3\xBC");
  EXPECT_EQ(url_of(with_ascii_host("http://b%C3%BCcher.test:8080/a%20b")), "http://" + kAsciiName + ":8080/a%20b");
  EXPECT_EQ(url_of(with_ascii_host("https://Example.com/\xC3\xBC")), "https://Example.com/\xC3\xBC");
  struct Refusal {
    std::string url;
    std::string host;
    std::string reason;
  };
  const Refusal refused[] = {
      {"http://a\xC0z.test/", "a\xC0z.test", "invalid international domain name"},
      {"http://xn--a.test:81/", "xn--a.test", "invalid international domain name"},
      {"http://a%2541.test/", "a%41.test", "invalid domain character"},
  };
  for (const auto& c : refused) {
    const Read read = with_ascii_host(c.url);
    ASSERT_TRUE(std::holds_alternative<RefusedHost>(read)) << c.url;
    EXPECT_EQ(std::get<RefusedHost>(read).host, c.host);
    EXPECT_EQ(std::get<RefusedHost>(read).reason, c.reason);
  }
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
  HttpClientOptions options = resolver.client_options();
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

// A host beyond ASCII written percent-encoded (libcurl decodes it itself) is looked up and
// requested in its ASCII form, in a URL given to the client as in a redirect's Location.
TEST(AsciiHost, APercentEncodedHostIsLookedUpAndRequestedInItsAsciiForm) {
  FixtureServer first{"127.0.0.1"};
  FixtureServer second{"127.0.0.2"};
  const std::string port = std::to_string(second.port());
  const std::string encoded = "http://b%C3%BCcher.test:" + port + "/end";
  second.set("/end", FixtureResponse::html("reached"));
  first.set("/", FixtureResponse::redirect(encoded));
  for (const std::string& url : {encoded, first.url("/")}) {
    SCOPED_TRACE(url);
    Resolver resolver;
    resolver.names = {{kAsciiName, {IpAddress::v4_of(127, 0, 0, 2)}}};
    HttpClientOptions options = resolver.client_options();
    const HttpResult r = (*build_http_client(std::move(options)))->get(url);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
    EXPECT_EQ(std::get<HttpResponse>(r).body, "reached");
    EXPECT_EQ(std::get<HttpResponse>(r).effective_url, "http://" + kAsciiName + ":" + port + "/end");
    EXPECT_EQ(resolver.seen(), std::vector<std::string>{kAsciiName});
  }
  ASSERT_EQ(second.requests().size(), 2u);
  for (const auto& request : second.requests()) EXPECT_EQ(request.header("Host"), kAsciiName + ":" + port);
}

// A host that the URL parser refuses (an ASCII name that is no valid A-label, a character no
// domain holds once decoded) is refused with the parser's reason, typed in as in a redirect,
// and never looked up.
TEST(AsciiHost, AHostTheUrlParserRefusesIsRefusedOnEveryHop) {
  FixtureServer first{"127.0.0.1"};
  struct Case {
    std::string host;  // as written in the URL
    std::string text;
  };
  const Case cases[] = {
      {"xn--a.test", "The host name xn--a.test is not a valid international domain name."},
      {"XN--A.test", "The host name XN--A.test is not a valid international domain name."},
      {"a%7Cb.test", "The host name a|b.test is not valid (invalid domain character)."},
      {"a%2541.test", "The host name a%41.test is not valid (invalid domain character)."},
  };
  for (const auto& c : cases) {
    const std::string url = "http://" + c.host + ":" + std::to_string(first.port()) + "/end";
    const std::string from = "/from-" + std::to_string(&c - cases);
    first.set(from, FixtureResponse::redirect(url));
    Resolver resolver;
    HttpClientOptions options = resolver.client_options();
    const auto client = *build_http_client(std::move(options));
    for (const bool redirected : {false, true}) {
      SCOPED_TRACE(c.host + (redirected ? " in a redirect" : " typed in"));
      const HttpResult r = client->get(redirected ? first.url(from) : url);
      ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
      EXPECT_EQ(std::get<HttpFailure>(r).kind, HttpFailureKind::Network);
      EXPECT_EQ(std::get<HttpFailure>(r).text, c.text);
      EXPECT_EQ(std::get<HttpFailure>(r).sent_nothing, !redirected);
    }
    EXPECT_TRUE(resolver.seen().empty());
  }
}

// A connect-to entry written beyond ASCII matches a URL whose host is written in UTF-8 or in its
// ASCII form, and its connect host is looked up by the client's resolver in its ASCII form
// (libcurl is given the entry in ASCII and looks nothing up); an entry whose host has no ASCII
// form is refused when the client is built.
TEST(AsciiHost, AConnectToEntryBeyondAsciiMatchesAndItsHostIsLookedUpHere) {
  FixtureServer site{"127.0.0.2"};
  site.set("/", FixtureResponse::html("moved"));
  const std::string port = std::to_string(site.port());
  const std::string connect_host = "b\xC3\xA4r.test";  // "bär.test"
  const std::string connect_ascii = "xn--br-via.test";
  for (const std::string& host : {kUtf8Name, kAsciiName}) {
    SCOPED_TRACE(host);
    Resolver resolver;
    resolver.names = {{connect_ascii, {IpAddress::v4_of(127, 0, 0, 2)}}};
    HttpClientOptions options = resolver.client_options();
    options.connect_to = {kUtf8Name + ":" + port + ":" + connect_host + ":" + port};
    const auto client = *build_http_client(std::move(options));
    EXPECT_EQ(client->options().connect_to,
              std::vector<std::string>{kAsciiName + ":" + port + ":" + connect_ascii + ":" + port});
    const HttpResult r = client->get("http://" + host + ":" + port + "/");
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
    EXPECT_EQ(std::get<HttpResponse>(r).body, "moved");
    EXPECT_EQ(resolver.seen(), std::vector<std::string>{connect_ascii});
  }
  for (const auto& request : site.requests()) EXPECT_EQ(request.header("Host"), kAsciiName + ":" + port);

  struct Refused {
    std::string entry;
    std::string text;
  };
  const Refused refused[] = {
      {"a\xC0z.test:80:127.0.0.2:80",
       "The connect-to entry a\xC0z.test:80:127.0.0.2:80 names a host that is not a valid international domain name."},
      {"site.test:80:xn--a.test:80",
       "The connect-to entry site.test:80:xn--a.test:80 names a host that is not a valid international domain name."},
      {"site.test:80:a%7Cb.test:80",
       "The connect-to entry site.test:80:a%7Cb.test:80 names a host that is not valid (invalid domain character)."},
  };
  for (const auto& c : refused) {
    HttpClientOptions options;
    options.connect_to = {c.entry};
    const auto built = build_http_client(std::move(options));
    ASSERT_FALSE(built.ok()) << c.entry;
    EXPECT_EQ(built.error().text(), c.text);
  }
}

// A proxy named beyond ASCII is looked up in its ASCII form and reached at the answer.
TEST(AsciiHost, AProxyNamedBeyondAsciiIsLookedUpInItsAsciiForm) {
  FixtureServer origin{"127.0.0.2"};
  origin.set("/", FixtureResponse::html("through"));
  ForwardProxy proxy;
  Resolver resolver;
  resolver.names = {{kAsciiName, {IpAddress::v4_of(127, 0, 0, 1)}}};
  HttpClientOptions options = resolver.client_options();
  options.proxy_environment.variables = {{"http_proxy", "http://" + kUtf8Name + ":" + std::to_string(proxy.port())}};
  const HttpResult r = (*build_http_client(std::move(options)))->get(origin.url("/"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpFailure>(r).text;
  EXPECT_EQ(std::get<HttpResponse>(r).body, "through");
  EXPECT_EQ(resolver.seen(), std::vector<std::string>{kAsciiName});
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace palvin::net
