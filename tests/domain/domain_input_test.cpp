// Normalisation and validation of the lookup's input text.
#include <gtest/gtest.h>

#include "domain/domain_input.hpp"

namespace palvin::domain {
namespace {

constexpr const char* kEmpty = "Enter a domain name to inspect.";
constexpr const char* kBadUrl = "Enter a valid domain or URL.";
constexpr const char* kBadDomain = "Enter a valid domain like example.com.";

// "ok <input>|<domain>" or "err <message>".
std::string outcome(std::string_view input) {
  const auto r = normalise_domain_input(input);
  if (!r.ok()) {
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidUrl);
    return "err " + r.error().text();
  }
  return "ok " + r->input + "|" + r->domain;
}

TEST(DomainInput, NormalisationTable) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 bytes and 3 dots: 255 bytes; cut to 253 and 254.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string name254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  ASSERT_EQ(name253.size(), 253u);
  ASSERT_EQ(name254.size(), 254u);
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      // The URL parser lower-cases the host; then "www." goes.
      {"  https://WWW.Shop.Test:8443/a/b?c=d  ", "ok https://WWW.Shop.Test:8443/a/b?c=d|shop.test"},
      // Without "://" the case-sensitive "www." removal comes before lower-casing.
      {"WWW.Shop.Test", "ok WWW.Shop.Test|www.shop.test"},
      {"www.www.Shop.Test", "ok www.www.Shop.Test|shop.test"},
      {"Shop.Test:8080/path?x", "ok Shop.Test:8080/path?x|shop.test"},
      {"shop.test.", "ok shop.test.|shop.test"},
      {"shop.test...", "ok shop.test...|shop.test"},
      // The URL path keeps the trailing dot, which validation then refuses.
      {"https://shop.test./", std::string("err ") + kBadDomain},
      {"www.", std::string("err ") + kBadDomain},
      {"www.www.", std::string("err ") + kBadDomain},
      {"a.b", "ok a.b|a.b"},
      {"ab", std::string("err ") + kBadDomain},
      {label63 + ".test", "ok " + label63 + ".test|" + label63 + ".test"},
      {label64 + ".test", std::string("err ") + kBadDomain},
      {name253, "ok " + name253 + "|" + name253},
      {name254, std::string("err ") + kBadDomain},
      {"-a.test", std::string("err ") + kBadDomain},
      {"a-.test", std::string("err ") + kBadDomain},
      {"a..test", std::string("err ") + kBadDomain},
      {"a_b.test", std::string("err ") + kBadDomain},
      {"xn--bcher-kva.test", "ok xn--bcher-kva.test|xn--bcher-kva.test"},
      {"shop test.org", std::string("err ") + kBadDomain},
      {"   ", std::string("err ") + kEmpty},
      {"", std::string("err ") + kEmpty},
      // U+3000 and U+00A0 are white space too.
      {"\u3000shop.test\u00a0", "ok shop.test|shop.test"},
      {"ftp://", std::string("err ") + kBadUrl},
      {"https://", std::string("err ") + kBadUrl},
      {"file:///etc/hosts", std::string("err ") + kBadUrl},
      {"mailto://", std::string("err ") + kBadUrl},
      {"localhost:3000", std::string("err ") + kBadDomain},
      // Only the host of a URL counts, never user name, port, path or query.
      {"http://user:pw@Shop.Test:81/x?y#z", "ok http://user:pw@Shop.Test:81/x?y#z|shop.test"},
      // An internationalised name reaches validation as Punycode in URL form only.
      {"https://B\u00fccher.Test/", "ok https://B\u00fccher.Test/|xn--bcher-kva.test"},
      {"b\u00fccher.test", std::string("err ") + kBadDomain},
      // A dotted all-digit name passes; an IPv6 literal does not.
      {"192.0.2.1", "ok 192.0.2.1|192.0.2.1"},
      {"http://[::1]/", std::string("err ") + kBadDomain},
      // "://" anywhere means URL form, so the text is never cut at "/" or ":".
      {"shop.test/a://b", std::string("err ") + kBadUrl},
      // Upper-case "WWW." stays in URL form only because the parser already lower-cased it.
      {"HTTP://WWW.WWW.shop.test", "ok HTTP://WWW.WWW.shop.test|shop.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.want) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace palvin::domain
