#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/json_read.hpp"
#include "core/json_write.hpp"

using namespace palvin;

TEST(JsonWrite, FloatFormat) {
  struct Case {
    float v;
    const char* want;
  };
  const Case cases[] = {
      {0.35f, "0.35"},
      {2.0f, "2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e20f, "1e+20"},
      {1.5e-7f, "1.5e-7"},
      {0.000001f, "0.000001"},
      {9.99e-7f, "9.99e-7"},
      {0.4f, "0.4"},
      {100.0f, "100.0"},
      {-2.5f, "-2.5"},
      {1e13f, "1e+13"},                 // the float nearest 1e13 reads back from "1e13"
      {9999998779392.0f, "9999999000000.0"},  // the float below it stays plain
      {1.2345e13f, "1.2345e+13"},
      {123456.78f, "123456.78"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.v), c.want) << c.want;
}

TEST(JsonWrite, ShortestDigitsRoundTrip) {
  for (float v : {0.1f, 0.3f, 1.0f / 3.0f, 3.14159f, 16777216.0f, 7e-6f}) {
    std::string s = format_f32(v);
    EXPECT_EQ(std::stof(s), v) << s;
  }
}

TEST(JsonWrite, KeysInWrittenOrderAndCompact) {
  JsonWriter w;
  w.begin_object();
  w.key("b").int64(-1);
  w.key("a").begin_array().boolean(true).null().string("x").end_array();
  w.key("c").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(w.str(), R"({"b":-1,"a":[true,null,"x"],"c":{}})");
}

TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(json_quote("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(json_quote("\xC3\xA9"), "\"\xC3\xA9\"");             // é stays as it is
  EXPECT_EQ(json_quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // surrogate
}

namespace {
std::string read_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const json::ReadError& e) {
    return e.what();
  }
  return "<no error>";
}
}  // namespace

TEST(JsonRead, RefusalTexts) {
  using json::Json;
  struct Case {
    std::function<void()> read;
    const char* want;
  };
  const Case cases[] = {
      {[] { json::read_i64(Json("x")); }, R"(invalid type: string "x", expected i64)"},
      {[] { json::read_u32(Json(-1)); }, "invalid value: integer `-1`, expected u32"},
      {[] { json::read_u32(Json(4294967296ULL)); }, "invalid value: integer `4294967296`, expected u32"},
      {[] { json::read_u32(Json(1.5)); }, "invalid type: floating point `1.5`, expected u32"},
      {[] { json::read_u32(Json(1000.0)); }, "invalid type: floating point `1000.0`, expected u32"},
      {[] { json::read_bool(Json(nullptr)); }, "invalid type: null, expected a boolean"},
      {[] { json::read_string(Json(5)); }, "invalid type: integer `5`, expected a string"},
      {[] { json::expect_object(Json::array(), "struct Settings"); }, "invalid type: sequence, expected struct Settings"},
      {[] { json::field(Json::object(), "crawl"); }, "missing field `crawl`"},
      {[] { json::read_enum(Json("pdf"), {"Html", "Pdf"}); }, "unknown variant `pdf`, expected `Html` or `Pdf`"},
      {[] { json::read_enum(Json("x"), {"Polite", "Performance", "Background"}); },
       "unknown variant `x`, expected one of `Polite`, `Performance`, `Background`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.read), c.want);
}

TEST(JsonRead, AcceptedValues) {
  using json::Json;
  EXPECT_EQ(json::read_u32(Json(4294967295ULL)), 4294967295u);
  EXPECT_EQ(json::read_i64(Json(-9)), -9);
  EXPECT_FLOAT_EQ(json::read_f32(Json(2)), 2.0f);
  EXPECT_EQ(json::read_enum(Json("Pdf"), {"Html", "Pdf"}), 1u);
}

TEST(JsonRead, DocumentParsing) {
  EXPECT_TRUE(json::parse_document("  {\"a\":1}\n").ok());
  auto dup = json::parse_document(R"({"a":1,"b":{"a":2},"a":3})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text(), "duplicate field `a`");
  EXPECT_TRUE(json::parse_document(R"({"a":{"a":1}})").ok());  // the same key in another object
  auto trailing = json::parse_document("{} x");
  ASSERT_FALSE(trailing.ok());
  EXPECT_NE(trailing.error().text().find("line 1"), std::string::npos) << trailing.error().text();
  EXPECT_FALSE(json::parse_document("").ok());
}

TEST(JsonRead, ANulByteIsRefusedLikeAnyTrailingText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string want;  // the refusal, or "" when the text reads
  };
  const Case cases[] = {
      // The same place for a NUL as for any other trailing character.
      {"{\"runId\":1} x"s, "trailing characters at line 1, column 13"},
      {"{\"runId\":1} \0garbage"s, "trailing characters at line 1, column 13"},
      {"{\"runId\":1}\0"s, "trailing characters at line 1, column 12"},
      {"{\"runId\":1}\n \0"s, "trailing characters at line 2, column 2"},
      {"[1,\n2]\n\n  x"s, "trailing characters at line 4, column 3"},
      {"[1,\n2]\n\n  \0"s, "trailing characters at line 4, column 3"},
      // Inside a value a NUL was never the end.
      {"{\"a\":\"x\0y\"}"s, "control character"},
      {"{\"a\":\0}"s, "parse error"},
      {"\0"s, "parse error"},
      // A NUL written as an escape is text like any other.
      {R"({"a":"x\u0000y"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::parse_document(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ((*r)["a"].get<std::string>(), "x\0y"s);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
    }
  }
}

namespace {
// One object of `count` keys "k0", "k1", ...; `repeat_last` makes the last key repeat the first.
std::string object_of_keys(size_t count, bool repeat_last) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    const size_t n = (repeat_last && i + 1 == count) ? 0 : i;
    text += "\"k" + std::to_string(n) + "\":1";
  }
  text += '}';
  return text;
}

// A debug or sanitizer build is many times slower at everything: there the objects are ten
// times smaller.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSizeDivisor = 1;
#else
constexpr std::size_t kSizeDivisor = 10;
#endif
}  // namespace

// Objects of many keys are read whole, and refused for a repeated last key with the same text
// as a small object. bench/json_keys.cpp measures the reading time; in an optimised build a
// duplicate check that grew with the square of the key count would not end within ctest's time-out.
TEST(JsonRead, ManyKeysReadOrRefused) {
  for (const size_t keys : {1'000'000u, 100'000u}) {
    for (const bool repeat_last : {false, true}) {
      auto r = json::parse_document(object_of_keys(keys / kSizeDivisor, repeat_last));
      EXPECT_EQ(r.ok(), !repeat_last) << keys;
      if (repeat_last && !r.ok()) {
        EXPECT_EQ(r.error().text(), "duplicate field `k0`");
      }
    }
  }
}

// Keys are compared per object: the same key at another level or in a sibling object is not a
// duplicate, and the first repeated key in reading order is the one named.
TEST(JsonRead, DuplicateKeysPerObject) {
  struct Case {
    const char* text;
    const char* want;  // "" when accepted
  };
  const Case cases[] = {
      {R"({"a":{"b":1},"c":{"b":2}})", ""},
      {R"([{"a":1},{"a":2}])", ""},
      {R"({"a":{"b":1,"b":2},"c":1,"c":2})", "duplicate field `b`"},
      {R"({"x":[{"y":1}],"z":{"y":{"y":1}},"x":2})", "duplicate field `x`"},
      {R"({"":1,"":2})", "duplicate field ``"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_document(c.text);
    EXPECT_EQ(r.ok() ? std::string() : r.error().text(), c.want) << c.text;
  }
}
