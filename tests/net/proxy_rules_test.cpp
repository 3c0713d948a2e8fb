// The proxy rules on their own: which proxy libcurl 7.88 takes from the proxy variables (each
// row as `env -i VARIABLES curl -v URL` chose against loopback listeners), what a proxy is told
// of the destination, the judgement of a proxied destination, and the texts of failures at a
// proxy.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ip_address.hpp"
#include "net/proxy.hpp"

namespace palvin::net {
namespace {

TEST(NoProxy, MatchesHostsAsLibcurlDoes) {
  struct Case {
    const char* host;
    const char* list;
    bool exempt;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.org", "example.com", false},
      {"WWW.Example.com", "example.COM", true},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"a.test", "..a.test", false},
      {"a.test", "a.test..", false},
      {"a.test", "b.test,a.test", true},
      {"a.test", " b.test , a.test ", true},
      {"a.test", "b.test a.test", true},
      {"a.test", "b.test", false},
      {"a.test", ",", false},
      {"a.test", "*", true},
      {"a.test", " *", false},
      {"a.test", "*,", false},
      {"a.test", "b.test,*", false},
      {"a.test", "", false},
      {"192.168.1.7", "192.168.0.0/16", true},
      {"192.169.1.7", "192.168.0.0/16", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.2", "10.0.0.1", false},
      {"10.0.0.2", "10.0.0.1/0", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "::1", true},
      {"[::1]", "[::1]", false},
      {"[::1]", "0:0::1", true},
      {"[fd00::5]", "fd00::/8", true},
      {"[fe80::1]", "fd00::/8", false},
      {"[2001:db8::1]", "2001:db8::/33", true},
      {"[::1]", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.host, c.list), c.exempt) << c.host << " / '" << c.list << "'";
  }
}

TEST(ProxyFor, ReadsTheVariablesAsLibcurlDoes) {
  struct Case {
    const char* why;
    std::map<std::string, std::string, std::less<>> variables;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;
  };
  const std::vector<Case> cases = {
      {"http_proxy for http", {{"http_proxy", "http://a:1"}}, "http", "site.test", "http://a:1"},
      {"upper-case HTTP_PROXY is never read", {{"HTTP_PROXY", "http://a:1"}}, "http", "site.test", std::nullopt},
      {"nor after an empty http_proxy", {{"http_proxy", ""}, {"HTTP_PROXY", "http://a:1"}}, "http", "site.test",
       std::nullopt},
      {"http_proxy is not for https", {{"http_proxy", "http://a:1"}}, "https", "site.test", std::nullopt},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://b:2"}}, "https", "site.test", "http://b:2"},
      {"https_proxy before HTTPS_PROXY", {{"https_proxy", "http://b:2"}, {"HTTPS_PROXY", "http://B:2"}}, "https",
       "site.test", "http://b:2"},
      {"all_proxy for http", {{"all_proxy", "http://c:3"}}, "http", "site.test", "http://c:3"},
      {"ALL_PROXY for https", {{"ALL_PROXY", "http://C:3"}}, "https", "site.test", "http://C:3"},
      {"all_proxy before ALL_PROXY", {{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://C:3"}}, "https",
       "site.test", "http://c:3"},
      {"the scheme's variable before all_proxy", {{"http_proxy", "http://a:1"}, {"all_proxy", "http://c:3"}},
       "http", "site.test", "http://a:1"},
      {"an empty http_proxy falls through to all_proxy", {{"http_proxy", ""}, {"all_proxy", "http://c:3"}}, "http",
       "site.test", "http://c:3"},
      {"and an empty all_proxy to ALL_PROXY", {{"http_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", "http://C:3"}},
       "http", "site.test", "http://C:3"},
      {"an empty https_proxy falls through to HTTPS_PROXY",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://B:2"}, {"all_proxy", "http://c:3"}}, "https", "site.test",
       "http://B:2"},
      {"and an empty HTTPS_PROXY to all_proxy", {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", "http://c:3"}},
       "https", "site.test", "http://c:3"},
      {"an empty HTTPS_PROXY alone falls through too",
       {{"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", "http://C:3"}}, "https", "site.test", "http://C:3"},
      {"every variable empty: no proxy", {{"http_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}}, "http",
       "site.test", std::nullopt},
      {"a blank is not empty: it names the proxy", {{"http_proxy", " "}, {"all_proxy", "http://c:3"}}, "http",
       "site.test", " "},
      {"no_proxy exempts", {{"http_proxy", "http://a:1"}, {"no_proxy", "site.test"}}, "http", "www.site.test",
       std::nullopt},
      {"no_proxy leaves other hosts", {{"http_proxy", "http://a:1"}, {"no_proxy", "site.test"}}, "http",
       "other.test", "http://a:1"},
      {"NO_PROXY exempts", {{"all_proxy", "http://c:3"}, {"NO_PROXY", "site.test"}}, "https", "site.test",
       std::nullopt},
      {"a set no_proxy hides NO_PROXY", {{"http_proxy", "http://a:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "*"}},
       "http", "site.test", "http://a:1"},
      {"an empty no_proxy falls through to NO_PROXY", {{"http_proxy", "http://a:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       "http", "site.test", std::nullopt},
      {"and to NO_PROXY's list", {{"http_proxy", "http://a:1"}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, "http",
       "127.0.0.1", std::nullopt},
      {"both empty: no exceptions", {{"http_proxy", "http://a:1"}, {"no_proxy", ""}, {"NO_PROXY", ""}}, "http",
       "site.test", "http://a:1"},
      {"no_proxy * exempts everything", {{"http_proxy", "http://a:1"}, {"no_proxy", "*"}}, "http", "site.test",
       std::nullopt},
      {"* among others exempts nothing", {{"http_proxy", "http://a:1"}, {"no_proxy", "other.test,*"}}, "http",
       "site.test", "http://a:1"},
      {"an address in a range", {{"http_proxy", "http://a:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "10.9.8.7",
       std::nullopt},
      {"nothing set", {}, "https", "site.test", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for(c.scheme, c.host, ProxyEnvironment{c.variables}), c.proxy) << c.why;
  }
  // The variable a proxy came from, for words about it.
  const ProxyEnvironment env{{{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}}};
  EXPECT_EQ(choose_proxy("https", "site.test", env), (ChosenProxy{"HTTPS_PROXY", "http://b:2"}));
  EXPECT_EQ(choose_proxy("http", "site.test", env), (ChosenProxy{"all_proxy", "http://c:3"}));
}

TEST(ProxyAsks, ByTheSchemeOfItsUrl) {
  struct Case {
    const char* proxy;
    ProxyAsks asks;
  };
  const Case cases[] = {
      {"http://p.test:3128", ProxyAsks::Name},     {"https://p.test", ProxyAsks::Name},
      {"p.test:3128", ProxyAsks::Name},            {"socks5h://p.test", ProxyAsks::Name},
      {"socks4a://p.test", ProxyAsks::Name},       {"socks5://p.test", ProxyAsks::Address},
      {"SOCKS5://p.test", ProxyAsks::Address},     {"socks4://u:p@p.test:1080", ProxyAsks::Ipv4Address},
      // libcurl takes socks:// for SOCKS4 (`env -i all_proxy=socks://… curl -v` sends a SOCKS4 request).
      {"socks://p.test:1080", ProxyAsks::Ipv4Address},
  };
  for (const auto& c : cases) {
    const auto read = read_proxy_address({"all_proxy", c.proxy});
    ASSERT_TRUE(std::holds_alternative<ProxyAddress>(read)) << c.proxy << ": " << std::get<std::string>(read);
    EXPECT_EQ(proxy_asks_for(std::get<ProxyAddress>(read)), c.asks) << c.proxy;
  }
}

TEST(ProxiedDestination, LocalNamesAndAddressTakingProxies) {
  using Verdict = ProxiedDestination::Verdict;
  const IpAddress v4 = IpAddress::v4_of(203, 0, 113, 7);
  const IpAddress v6 = *IpAddress::parse("2001:db8::7");
  const IpAddress loopback = IpAddress::v4_of(127, 0, 0, 1);
  const IpAddress loopback6 = *IpAddress::parse("::1");
  // shop.test has an IPv6 and an IPv4 address, printer.local resolves here, the rest do not.
  std::vector<std::string> asked;
  const ProxiedLookup lookup = [&asked, v4, v6](const std::string& host, std::uint16_t) {
    asked.push_back(host);
    BoundedLookup found;
    if (host == "shop.test") found.addresses = {v6, v4};
    if (host == "printer.local") found.addresses = {IpAddress::v4_of(192, 168, 1, 9)};
    if (host == "slow.test") found.end = BoundedLookup::End::TimedOut;
    if (host == "dropped.test") found.end = BoundedLookup::End::Cancelled;
    if (host == "v6only.test") found.addresses = {v6};
    return found;
  };
  struct Case {
    const char* host;
    ProxyAsks asks;
    Verdict verdict;
    std::vector<IpAddress> addresses;
    std::optional<IpAddress> pinned;
    bool looked_up;
    BoundedLookup::End end = BoundedLookup::End::Answered;
  };
  const std::vector<Case> cases = {
      {"203.0.113.7", ProxyAsks::Address, Verdict::Judge, {v4}, std::nullopt, false},
      {"[2001:db8::7]", ProxyAsks::Name, Verdict::Judge, {v6}, std::nullopt, false},
      {"Shop.Test", ProxyAsks::Name, Verdict::Judge, {v6, v4}, std::nullopt, true},
      {"shop.test", ProxyAsks::Address, Verdict::Judge, {v6, v4}, v6, true},
      {"shop.test", ProxyAsks::Ipv4Address, Verdict::Judge, {v6, v4}, v4, true},
      {"far.test", ProxyAsks::Name, Verdict::Judge, {}, std::nullopt, true},
      {"far.test", ProxyAsks::Address, Verdict::Unresolved, {}, std::nullopt, true},
      {"localhost", ProxyAsks::Name, Verdict::Judge, {loopback, loopback6}, std::nullopt, false},
      {"a.localhost.", ProxyAsks::Address, Verdict::Judge, {loopback, loopback6}, loopback, false},
      {"printer.local", ProxyAsks::Name, Verdict::Judge, {IpAddress::v4_of(192, 168, 1, 9)}, std::nullopt, true},
      {"nas.local", ProxyAsks::Name, Verdict::Refused, {}, std::nullopt, true},
      {"NAS.LOCAL.", ProxyAsks::Name, Verdict::Refused, {}, std::nullopt, true},
      {"local", ProxyAsks::Name, Verdict::Judge, {}, std::nullopt, true},
      {"slow.test", ProxyAsks::Name, Verdict::NotLookedUp, {}, std::nullopt, true, BoundedLookup::End::TimedOut},
      {"dropped.test", ProxyAsks::Address, Verdict::NotLookedUp, {}, std::nullopt, true, BoundedLookup::End::Cancelled},
      // SOCKS4 takes only IPv4 addresses: a destination without one cannot be asked for.
      {"v6only.test", ProxyAsks::Ipv4Address, Verdict::NoIpv4, {v6}, std::nullopt, true},
      {"[2001:db8::7]", ProxyAsks::Ipv4Address, Verdict::NoIpv4, {v6}, std::nullopt, false},
      {"v6only.test", ProxyAsks::Address, Verdict::Judge, {v6}, v6, true},
  };
  for (const auto& c : cases) {
    asked.clear();
    const ProxiedDestination d = judge_proxied_destination(c.host, 80, c.asks, lookup);
    EXPECT_EQ(d.verdict, c.verdict) << c.host;
    EXPECT_EQ(d.addresses, c.addresses) << c.host;
    EXPECT_EQ(d.pinned, c.pinned) << c.host;
    EXPECT_EQ(asked.size(), c.looked_up ? 1u : 0u) << c.host;
    EXPECT_EQ(d.lookup_end, c.end) << c.host;
  }
}

TEST(ProxyCredentials, AreHiddenWhereTheyStandAsCredentials) {
  struct Case {
    const char* proxy;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"http://user:s3cret@proxy.test:3128", "Unsupported proxy syntax in 'http://user:s3cret@proxy.test:3128'",
       "Unsupported proxy syntax in 'http://***@proxy.test:3128'"},
      {"user:s3cret@proxy.test", "in user:s3cret@proxy.test", "in ***@proxy.test"},
      {"http://user:p%40ss@proxy.test", "user:p@ss@proxy.test and user:p%40ss@proxy.test",
       "***@proxy.test and ***@proxy.test"},
      // A password with an unencoded "/", "?", "#" or "@": hidden whole wherever it stands.
      {"http://alice:Zq9/Kx7w@127.0.0.1:9", "Unsupported proxy syntax in 'http://alice:Zq9/Kx7w@127.0.0.1:9': Bad port",
       "Unsupported proxy syntax in 'http://***@127.0.0.1:9': Bad port"},
      {"http://alice:a?b#c@127.0.0.1:9", "'http://alice:a?b#c@127.0.0.1:9'", "'http://***@127.0.0.1:9'"},
      {"http://alice:p@ss@127.0.0.1:9", "'http://alice:p@ss@127.0.0.1:9' and 'alice:p@'", "'http://***@127.0.0.1:9' and '***@'"},
      // A one-letter password is no reason to cut letters out of other words.
      {"http://user:p@127.0.0.1:9", "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
      {"http://user:p@127.0.0.1:9", "the user is p", "the user is p"},
      {"http://proxy.test:3128", "Failed to connect to proxy.test port 3128", "Failed to connect to proxy.test port 3128"},
      // One slash after the scheme, as libcurl takes it.
      {"http:/u:s3cret@proxy.test", "'u:s3cret@proxy.test'", "'***@proxy.test'"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_proxy_credentials(c.text, c.proxy), c.expected) << c.proxy;
}

// Every form of a proxy URL read as libcurl reads it, or refused with words that hold no part
// of it that could be a secret.
TEST(ProxyAddress, IsReadAsLibcurlReadsItOrRefusedWithoutItsCredentials) {
  const std::string unreadable = "The proxy address in http_proxy cannot be read.";
  const std::string unsupported =
      "The proxy address in http_proxy names a scheme that is not supported for a proxy (http, https, socks, socks4, "
      "socks4a, socks5 or socks5h).";
  struct Case {
    const char* proxy;
    const char* endpoint;  // null: refused with `refusal`
    std::string refusal;
  };
  const Case cases[] = {
      {"http://user:p@127.0.0.1:3128", "127.0.0.1:3128", ""},
      {"127.0.0.1", "127.0.0.1:1080", ""},
      {"https://proxy.test", "proxy.test:443", ""},
      {"HTTPS://proxy.test/", "proxy.test:443", ""},
      {"socks5h://[::1]:9050/", "[::1]:9050", ""},
      {"socks5://u:p@[::1]", "[::1]:1080", ""},
      {"socks://proxy.test", "proxy.test:1080", ""},
      // Percent-encoded "/ ? # @" in a password: an ordinary URL.
      {"http://alice:Zq9%2FKx7w%3F%23%40@127.0.0.1:3128", "127.0.0.1:3128", ""},
      {"http://alice@127.0.0.1:3128", "127.0.0.1:3128", ""},
      // Unencoded, the password runs into what libcurl reads as the host and port.
      {"http://alice:Zq9/Kx7w@127.0.0.1:3128", nullptr, unreadable},
      {"http://alice:Zq9?Kx7w@127.0.0.1:3128", nullptr, unreadable},
      {"http://alice:Zq9#Kx7w@127.0.0.1:3128", nullptr, unreadable},
      // A password of digits would make a port: libcurl would send to host "alice", port 123.
      {"http://alice:123/x@127.0.0.1:3128", nullptr, unreadable},
      {"http://alice:p@ss@127.0.0.1:3128", nullptr, unreadable},
      {" ", nullptr, unreadable},
      {"http://proxy.test:99999", nullptr, unreadable},
      {"ftp://user:s3cret@127.0.0.1:21", nullptr, unsupported},
      // Without a scheme libcurl guesses one from the host, ftp for "ftp.".
      {"ftp.proxy.test:3128", nullptr, unsupported},
      // What stands before "://" is a scheme only at the start: here libcurl reads host "usr"
      // and port 12, with the "@" in its path.
      {"usr:12/a://b@127.0.0.1:3128", nullptr, unreadable},
      // A scheme that is a user name is not said.
      {"usr://pw@127.0.0.1:3128", nullptr, unsupported},
      // libcurl takes one to three slashes after the scheme.
      {"http:/u:p@127.0.0.1:3128", "127.0.0.1:3128", ""},
      {"http:///u:p@127.0.0.1:3128", "127.0.0.1:3128", ""},
      // Control characters in the credentials are sent as they are (encoded by the proxy's
      // scheme), never a reason to leave the proxy out; a NUL cannot be sent at all.
      {"http://usr:Pw%0aX@127.0.0.1:3128", "127.0.0.1:3128", ""},
      {"http://usr%09:Pw%0d@127.0.0.1:3128", "127.0.0.1:3128", ""},
      {"http://usr:Pw%00X@127.0.0.1:3128", nullptr,
       "The proxy address in http_proxy holds a user name or password with a NUL character, which cannot be sent."},
      // libcurl's form of a SOCKS proxy on a Unix socket.
      {"socks5h://localhost/PATH", nullptr,
       "The proxy address in http_proxy names a proxy on a local socket, which is not supported."},
      {"socks5h://LocalHost/run/tor.sock", nullptr,
       "The proxy address in http_proxy names a proxy on a local socket, which is not supported."},
      {"socks5h://localhost/", "localhost:1080", ""},
      {"http://localhost/PATH", "localhost:1080", ""},
  };
  for (const auto& c : cases) {
    const auto read = read_proxy_address({"http_proxy", c.proxy});
    if (c.endpoint != nullptr) {
      ASSERT_TRUE(std::holds_alternative<ProxyAddress>(read)) << c.proxy << ": " << std::get<std::string>(read);
      EXPECT_EQ(std::get<ProxyAddress>(read).endpoint(), c.endpoint) << c.proxy;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.proxy;
      EXPECT_EQ(std::get<std::string>(read), c.refusal) << c.proxy;
    }
  }
  // The credentials, as the URL writes them, are kept apart; the URL libcurl is given holds
  // none of them.
  struct Credentials {
    const char* proxy;
    const char* url;
    std::optional<std::pair<std::string, std::string>> credentials;
  };
  const Credentials with_credentials[] = {
      {"http://usr:Pw%0aX@proxy.test:3128", "http://proxy.test:3128", std::pair<std::string, std::string>{"usr", "Pw%0aX"}},
      {"socks5h://al%40ice:p%2Fw@[::1]:9050/", "socks5h://[::1]:9050", std::pair<std::string, std::string>{"al%40ice", "p%2Fw"}},
      {"http:///alice@proxy.test", "http://proxy.test:1080", std::pair<std::string, std::string>{"alice", ""}},
      {"socks://proxy.test", "socks://proxy.test:1080", std::nullopt},
  };
  for (const auto& c : with_credentials) {
    const auto address = std::get<ProxyAddress>(read_proxy_address({"all_proxy", c.proxy}));
    EXPECT_EQ(address.url(), c.url) << c.proxy;
    ASSERT_EQ(address.credentials.has_value(), c.credentials.has_value()) << c.proxy;
    if (c.credentials) {
      EXPECT_EQ(address.credentials->user, c.credentials->first) << c.proxy;
      EXPECT_EQ(address.credentials->password, c.credentials->second) << c.proxy;
    }
  }

  const auto read = std::get<ProxyAddress>(read_proxy_address({"all_proxy", "http://user:p@127.0.0.1:9"}));
  EXPECT_EQ(proxy_unreachable_text(read, "Connection refused"),
            "The proxy at 127.0.0.1:9 could not be reached (Connection refused).");
  EXPECT_EQ(proxy_unreachable_text(std::get<ProxyAddress>(read_proxy_address({"all_proxy", "socks5h://proxy.test"})), ""),
            "The proxy at proxy.test:1080 could not be reached.");
}

}  // namespace
}  // namespace palvin::net
