// The parser's reason for an input that is not an absolute URL.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace palvin::url {
namespace {

// Each input is matched with the reason text that parse_error_text should give for it.
TEST(ParseError, ReasonTable) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"", "relative URL without a base"},
      {"/oauth2/authorize", "relative URL without a base"},
      {"1http://x/", "relative URL without a base"},
      {"example.com/a", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://:443/x", "empty host"},
      {"sc://:1/", "empty host"},
      {"https://host:99999/x", "invalid port number"},
      {"https://host:12a/x", "invalid port number"},
      {"https://my pool.auth.eu-west-1.example/oauth2/authorize", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"https://a<b/", "invalid domain character"},
      {"sc://a b/", "invalid domain character"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3]/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://x.0x100000000/", "invalid IPv4 address"},
      {"https://xn--a.example/", "invalid international domain name"},
      {"https://example.com/ok", "invalid URL"},  // it parses
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error_text(c.input), c.reason) << c.input;
    // "invalid URL" is the text given for an input that parses, as the last row shows, so only the
    // other rows are also required to fail.
    if (std::string(c.reason) != "invalid URL") {
      EXPECT_FALSE(parse(c.input)) << c.input;
    }
  }
}

// The JSON reader refuses escaped surrogates; every one becomes U+FFFD, as the parser would
// turn them anyway.
std::string without_surrogate_escapes(std::string text) {
  for (std::size_t i = text.find("\\u"); i != std::string::npos; i = text.find("\\u", i + 2)) {
    if (i + 6 > text.size()) break;
    // OR-ing with 0x20 lowercases ASCII letters and leaves digits unchanged, so "D8" and "d8"
    // match alike.
    const char a = static_cast<char>(text[i + 2] | 0x20), b = static_cast<char>(text[i + 3] | 0x20);
    if (a == 'd' && b >= '8' && b <= 'f') text.replace(i + 2, 4, "FFFD");
  }
  return text;
}

// Every input of the URL Standard's data that fails without a base gets a reason.
TEST(ParseError, EveryStandardFailureHasAReason) {
  std::ifstream in(std::string(PALVIN_SOURCE_DIR) + "/tests/url/data/urltestdata.json");
  ASSERT_TRUE(in) << "urltestdata.json";
  const auto data =
      nlohmann::json::parse(without_surrogate_escapes(std::string(std::istreambuf_iterator<char>(in), {})));
  int checked = 0;
  for (const auto& c : data) {
    // Only objects marked as failures are checked.
    if (!c.is_object() || !c.value("failure", false)) continue;
    // Cases with a base are skipped, since parse_error_text is given no base.
    if (c.contains("base") && c["base"].is_string()) continue;
    const auto input = c["input"].get<std::string>();
    // Inputs that parse without a base have no error to explain.
    if (parse(input)) continue;
    ++checked;
    EXPECT_NE(parse_error_text(input), "invalid URL") << input;
  }
  // The count guards against every case being skipped.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace palvin::url
