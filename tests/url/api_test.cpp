// The C++ surface of the URL library: accessors, joining, site identity, form encoding
// and the host internals that the conformance data reaches only indirectly.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "url/detail.hpp"
#include "url/form_urlencoded.hpp"
#include "url/percent_encoding.hpp"
#include "url/site.hpp"
#include "url/url.hpp"

namespace palvin::url {
namespace {

Url must_parse(std::string_view text) {
  auto u = parse(text);
  if (!u) ADD_FAILURE() << "does not parse: " << text;
  return u ? *u : *parse("about:blank");
}

TEST(UrlApi, OptionalPartsTellAbsentFromEmpty) {
  const Url with_empty = must_parse("https://example.com/p?#");
  EXPECT_EQ(with_empty.query(), std::optional<std::string_view>(""));
  EXPECT_EQ(with_empty.fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(with_empty.search(), "");
  EXPECT_EQ(with_empty.hash(), "");

  const Url without = must_parse("https://example.com/p");
  EXPECT_FALSE(without.query());
  EXPECT_FALSE(without.fragment());
  EXPECT_EQ(without.href_without_fragment(), "https://example.com/p");
  EXPECT_EQ(must_parse("https://a.example/x?y#z").href_without_fragment(), "https://a.example/x?y");
}

TEST(UrlApi, PortsAndCredentials) {
  const Url plain = must_parse("https://example.com/");
  EXPECT_FALSE(plain.port());
  EXPECT_EQ(plain.port_or_default(), 443);
  EXPECT_FALSE(plain.has_credentials());

  const Url full = must_parse("http://user:secret@example.com:8080/");
  EXPECT_EQ(full.port(), 8080);
  EXPECT_EQ(full.port_text(), "8080");
  EXPECT_TRUE(full.has_credentials());
  EXPECT_EQ(full.username(), "user");
  EXPECT_EQ(full.password(), "secret");
  EXPECT_EQ(full.host(), "example.com:8080");

  const Url password_only = must_parse("http://:pw@example.com/");
  EXPECT_TRUE(password_only.has_credentials());
  EXPECT_EQ(password_only.username(), "");
  EXPECT_EQ(password_only.password(), "pw");

  EXPECT_FALSE(must_parse("mailto:a@b.example").port_or_default());
}

TEST(UrlApi, HostKinds) {
  struct Case {
    const char* input;
    HostKind kind;
  } cases[] = {
      {"https://example.com/", HostKind::Domain},   {"http://10.0.0.1/", HostKind::Ipv4},
      {"http://[::1]/", HostKind::Ipv6},            {"sc://Host/", HostKind::Opaque},
      {"file:///etc/hosts", HostKind::Empty},       {"file://localhost/x", HostKind::Empty},
      {"mailto:x@y.example", HostKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.input).host_kind(), c.kind) << c.input;
}

TEST(UrlApi, JoinResolvesLinksAgainstTheirPage) {
  const Url page = must_parse("https://example.com/blog/post/?utm=1#c");
  EXPECT_EQ(join(page, "../about")->href(), "https://example.com/blog/about");
  EXPECT_EQ(join(page, "#top")->href(), "https://example.com/blog/post/?utm=1#top");
  EXPECT_EQ(join(page, "HTTPS://Other.Example")->href(), "https://other.example/");
  EXPECT_FALSE(join(page, "http://[bad"));
  EXPECT_FALSE(parse("x", std::string_view("not a base")));
  EXPECT_TRUE(can_parse("x", &page));
  EXPECT_FALSE(can_parse("x"));
}

TEST(UrlApi, OriginsCompareAsTuples) {
  const auto a = must_parse("https://example.com/a").origin();
  const auto b = must_parse("https://example.com:443/b?c").origin();
  const auto c = must_parse("http://example.com/").origin();
  EXPECT_TRUE(a.same_origin(b));
  EXPECT_FALSE(a.same_origin(c));
  const auto opaque = must_parse("data:text/plain,x").origin();
  EXPECT_TRUE(opaque.opaque);
  EXPECT_FALSE(opaque.same_origin(opaque));
  EXPECT_EQ(must_parse("blob:https://example.com:8443/uuid").origin().serialize(),
            "https://example.com:8443");
  EXPECT_EQ(must_parse("blob:ftp://example.com/uuid").origin().serialize(), "null");
}

TEST(UrlApi, InvalidUtf8BecomesReplacementCharacter) {
  // A lone continuation byte, a truncated sequence and an overlong form: each maximal
  // ill-formed part is one U+FFFD, percent-encoded in the path.
  EXPECT_EQ(parse("https://example.com/a\x80" "b")->pathname(), "/a%EF%BF%BDb");
  EXPECT_EQ(parse("https://example.com/\xE2\x82")->pathname(), "/%EF%BF%BD");
  EXPECT_EQ(parse("https://example.com/\xC0\xAF")->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://exa\xFFmple.com/"));
}

TEST(UrlApi, LongUrlsParseAndLeaveTheParserUsable) {
  std::string long_url = "https://example.com/";
  long_url.append(1 << 20, 'a');
  const auto big = parse(long_url);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pathname().size(), (1u << 20) + 1);
  EXPECT_EQ(parse("https://example.com/x")->href(), "https://example.com/x");
}

TEST(UrlApi, ParsesIndependentlyOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      const std::string host = "h" + std::to_string(t) + ".example";
      for (int i = 0; i < 2000; ++i) {
        const std::string path = "/p" + std::to_string(i);
        const auto u = parse("HTTP://" + host + path + "?q#f");
        if (!u || u->hostname() != host || u->pathname() != path) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(UrlSite, SiteHostTable) {
  struct Case {
    const char* url;
    std::optional<std::string> site;
  } cases[] = {
      {"https://www.example.com/a", "example.com"},
      {"http://WWW.Example.COM:8080/", "example.com"},
      {"https://www.www.example.com/", "example.com"},       // doubled prefix goes too
      {"https://blog.example.com/", "blog.example.com"},
      {"https://wwwexample.com/", "wwwexample.com"},          // no dot: not a prefix
      {"https://www2.example.com/", "www2.example.com"},
      {"https://example.com.www.x/", "example.com.www.x"},   // only leading labels
      {"sc://WWW.Opaque.Host/", "opaque.host"},               // opaque hosts keep case: lowered here
      {"http://127.0.0.1:3000/", "127.0.0.1"},
      {"http://[::1]/", "[::1]"},
      {"mailto:someone@example.com", std::nullopt},
      {"file:///tmp/page.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(site_host(must_parse(c.url)), c.site) << c.url;
}

TEST(UrlSite, SameSiteTable) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://www.example.com/", "http://example.com:8080/x", true},
      {"https://example.com/", "https://EXAMPLE.com./", false},  // trailing dot is another host
      {"https://b\xC3\xBC" "cher.example/", "https://www.xn--bcher-kva.example/", true},
      {"https://example.com/", "https://blog.example.com/", false},
      {"https://example.com/", "https://example.org/", false},
      {"mailto:a@example.com", "mailto:a@example.com", false},
      {"file:///a", "file:///b", false},
      {"https://example.com/", "mailto:a@example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_site(must_parse(c.a), must_parse(c.b)), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_site(must_parse(c.b), must_parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

TEST(UrlFormEncoding, ParseTable) {
  struct Case {
    const char* input;
    FormPairs pairs;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&=x&", {{"a", ""}, {"", "x"}}},
      {"q=a+b%20c&x=%3D%26", {{"q", "a b c"}, {"x", "=&"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"e=%C3%A9&bad=%FF&pct=%zz", {{"e", "\xC3\xA9"}, {"bad", "\xEF\xBF\xBD"}, {"pct", "%zz"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(UrlFormEncoding, SerializeUsesTheFormSetAndPlus) {
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "c&d=e"}, {"~!'()*-._", "\xE2\x82\xAC+"}}),
            "a+b=c%26d%3De&%7E%21%27%28%29*-._=%E2%82%AC%2B");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
  const FormPairs round = {{"name", "J\xC3\xBCrgen & Co"}, {"", ""}, {"x", "1+1=2"}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(round)), round);
}

TEST(UrlPercentEncoding, DecodeKeepsStrayPercents) {
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_encode("a b/\xC3\xA9", EncodeSet::Component), "a%20b%2F%C3%A9");
}

TEST(UrlHostInternals, Ipv4NumberForms) {
  struct Case {
    const char* input;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"192.168.0.1", 0xC0A80001},     {"3232235521", 0xC0A80001},
      {"0xC0A80001", 0xC0A80001},      {"0300.0250.0.01", 0xC0A80001},
      {"192.168.1", 0xC0A80001},       {"192.11010049", 0xC0A80001},
      {"0x", 0},                       {"1.2.3.4.", 0x01020304},
      {"256.0.0.1", std::nullopt},     {"1.2.3.256", std::nullopt},
      {"4294967296", std::nullopt},    {"1.2.3.4.5", std::nullopt},
      {"09.1", std::nullopt},          {"1..2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parse_ipv4(c.input), c.address) << c.input;
}

TEST(UrlHostInternals, Ipv6SerialisationCompressesTheFirstLongestZeroRun) {
  struct Case {
    const char* input;
    const char* serialised;
  } cases[] = {
      {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},  // longest run wins
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // first of equal runs
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},  // single zeros stay
      {"::ffff:192.168.0.1", "::ffff:c0a8:1"},
      {"0::", "::"},
  };
  for (const auto& c : cases) {
    const auto a = detail::parse_ipv6(c.input);
    ASSERT_TRUE(a) << c.input;
    std::string out;
    detail::serialize_ipv6(*a, out);
    EXPECT_EQ(out, c.serialised) << c.input;
  }
  EXPECT_FALSE(detail::parse_ipv6("1:2:3:4:5:6:7:8:9"));
  EXPECT_FALSE(detail::parse_ipv6("1::2::3"));
  EXPECT_FALSE(detail::parse_ipv6("::1.2.3"));
}

}  // namespace
}  // namespace palvin::url
