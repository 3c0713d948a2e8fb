/*
 * Tests `is_json_text`, a yes-or-no JSON syntax check. Fixed cases cover the grammar, number
 * forms, string escapes, surrogate pairs and UTF-8 validity inside strings. Other tests show that
 * deep nesting needs no recursion and that the check agrees with nlohmann::json::accept on random
 * texts.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit/page/json_syntax.hpp"

using palvin::audit::is_json_text;

// A high surrogate escape must be followed by a low one, and neither may stand alone. Raw UTF-8 in
// strings must be well formed. A byte-order mark and comments are refused.
TEST(JsonSyntax, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {" \t\r\n[] \n", true},
      {R"({"a":[1,-0.5e+3,true,false,null,{"b":"c"}],"d":{}})", true},
      {R"("\"\\\/\b\f\n\r\t\u00e9")", true},
      {R"("\ud83d\ude00")", true},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},
      {"0", true},
      {"-0", true},
      {"1E5", true},
      {"[[[[[[[[[[]]]]]]]]]]", true},
      {"", false},
      {"   ", false},
      {"{", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"-", false},
      {"tru", false},
      {"nulls", false},
      {"{} {}", false},
      {"'a'", false},
      {"\"a", false},
      {"\"tab\there\"", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {"\"\xC3\"", false},          // truncated sequence
      {"\"\xC0\xAF\"", false},      // overlong
      {"\"\xED\xA0\x80\"", false},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\xEF\xBB\xBF{}", false},    // a byte-order mark is not white space
      {"[1]//c", false},
      {"NaN", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_json_text(text), want) << text;
}

TEST(JsonSyntax, DeepNestingNeedsNoRecursion) {
  // 200000 levels of brackets. Dropping one closing bracket leaves the text unbalanced, and it
  // must be refused.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_TRUE(is_json_text(deep));
  deep.pop_back();
  EXPECT_FALSE(is_json_text(deep));
}

// Random texts over a JSON-heavy alphabet agree with the library parser's verdict.
TEST(JsonSyntax, AgreesWithTheLibraryParserOnRandomTexts) {
  // The pieces include surrogate halves, a lone UTF-8 lead byte and a bare backslash, so random
  // texts hit escape and encoding edge cases. The fixed seed makes every run see the same texts.
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\"k\"", "1", "0", "-", ".",
                                "e", "+", " ", "\n", "true", "null", "\\", "\\u", "d83d", "dc00",
                                "00e9", "\xC3\xA9", "\xC3", "a", "x"};
  std::mt19937 rng(12345);
  int agreed_valid = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) text += pieces[rng() % std::size(pieces)];
    bool want = nlohmann::json::accept(text);
    ASSERT_EQ(is_json_text(text), want) << text;
    agreed_valid += want;
  }
  // Guards against a sample made almost only of invalid texts, which would test little of the
  // valid path.
  EXPECT_GT(agreed_valid, 1000);  // the sample holds a fair share of valid texts
}
