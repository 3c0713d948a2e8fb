// Runs the URL Standard's shared conformance data (and our own cases in the same schema)
// through the parser and the setters.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace palvin::url {
namespace {

using nlohmann::json;

// The data holds JavaScript strings, some with lone surrogates ("\uD800"). A browser turns
// each into U+FFFD before its URL parser sees it; do the same so the JSON reader accepts it.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> int {  // the \uXXXX value at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  auto is_high = [](int v) { return v >= 0xD800 && v <= 0xDBFF; };
  auto is_low = [](int v) { return v >= 0xDC00 && v <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  // Each branch advances i by the width it consumed, so the loop has no increment of its own.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const int v = escape_at(i);
    if (v < 0) {  // another escape: copy it whole so "\\u" is not misread
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (is_high(v) && is_low(escape_at(i + 6))) {
      out.append(text, i, 12);
      i += 12;
    } else if (is_high(v) || is_low(v)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      // Escapes outside the surrogate range pass through unchanged.
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

// A file that cannot be opened records a non-fatal failure and yields an empty array, so callers
// loop zero times and run_parse_file's case-count check also fails.
json load(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  if (!in.good()) return json::array();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogate_escapes(text));
}

// PALVIN_SOURCE_DIR must be defined at compile time as the source tree's root.
std::string wpt_path(const char* file) {
  return std::string(PALVIN_SOURCE_DIR) + "/tests/url/data/" + file;
}

// Maps a component name used by the data to the matching Url accessor; port comes from port_text
// and origin is serialised. An unknown name fails the test and yields an empty string.
std::string getter(const Url& u, const std::string& name) {
  if (name == "href") return std::string(u.href());
  if (name == "protocol") return std::string(u.protocol());
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "host") return std::string(u.host());
  if (name == "hostname") return std::string(u.hostname());
  if (name == "port") return std::string(u.port_text());
  if (name == "pathname") return std::string(u.pathname());
  if (name == "search") return std::string(u.search());
  if (name == "hash") return std::string(u.hash());
  if (name == "origin") return u.origin().serialize();
  ADD_FAILURE() << "unknown component " << name;
  return {};
}

// This order fixes the order of lines in both texts of an Outcome, so wanted and got line up.
const char* const kComponents[] = {"href",     "protocol", "username", "password",
                                   "host",     "hostname", "port",     "pathname",
                                   "search",   "hash",     "origin"};

// The case's expected outcome and ours, each flattened into one comparable text.
struct Outcome {
  std::string wanted;
  std::string got;
};

Outcome run_parse_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  // A null base in the data means no base, so only a string base is passed to parse.
  const bool has_base = c.contains("base") && c["base"].is_string();
  std::optional<Url> url;
  if (has_base) {
    url = parse(input, std::string_view(c["base"].get<std::string>()));
  } else {
    url = parse(input);
  }
  Outcome o;
  // For an expected failure, a URL that parsed anyway shows its href in got, which makes the
  // mismatch readable.
  if (c.value("failure", false)) {
    o.wanted = "failure";
    o.got = url ? "parsed: " + std::string(url->href()) : "failure";
    return o;
  }
  if (!url) {
    // An unexpected failure shows the expected href, or "?" when the case lists none.
    o.wanted = c.value("href", "?");
    o.got = "failure";
    return o;
  }
  for (const char* name : kComponents) {
    // Only the components the case lists are compared.
    if (!c.contains(name)) continue;
    o.wanted += std::string(name) + "=" + c[name].get<std::string>() + "\n";
    o.got += std::string(name) + "=" + getter(*url, name) + "\n";
  }
  if (c.contains("searchParams")) {
    // An absent query is read as empty; the pairs are parsed and serialised again to compare with
    // the data's text.
    const auto q = url->query();
    o.wanted += "searchParams=" + c["searchParams"].get<std::string>() + "\n";
    o.got += "searchParams=" +
             form_urlencoded_serialize(form_urlencoded_parse(q ? *q : std::string_view{})) + "\n";
  }
  // A serialised URL parses back to itself.
  if (const auto again = parse(url->href()); !again || again->href() != url->href())
    o.got += "re-parse of href differs\n";
  // A failed re-parse only adds a line to got, so it shows up in the same diff.
  return o;
}

void run_parse_file(const std::string& path, std::size_t min_cases) {
  const json cases = load(path);
  std::size_t ran = 0;
  for (const json& c : cases) {
    // String entries in the data array are comments and are not counted.
    if (c.is_string()) continue;  // comment
    const std::string input = c.at("input").get<std::string>();
    ++ran;
    const Outcome o = run_parse_case(c);
    EXPECT_EQ(o.wanted, o.got) << "input: " << json(input).dump() << "\nbase: "
                               << c.value("base", json()).dump();
  }
  // The minimum guards against a truncated or replaced data file passing with few cases.
  EXPECT_GE(ran, min_cases) << "the data file lost its cases";
}

TEST(UrlConformance, EveryCaseOfTheSharedParserData) {
  run_parse_file(wpt_path("urltestdata.json"), 600);
}

TEST(UrlConformance, OurOwnCrawlCases) {
  run_parse_file(std::string(PALVIN_SOURCE_DIR) + "/tests/url/extra_urltestdata.json", 20);
}

void apply_setter(Url& url, const std::string& setter, const std::string& value) {
  if (setter == "protocol") url.set_protocol(value);
  else if (setter == "username") url.set_username(value);
  else if (setter == "password") url.set_password(value);
  else if (setter == "host") url.set_host(value);
  else if (setter == "hostname") url.set_hostname(value);
  else if (setter == "port") url.set_port(value);
  else if (setter == "pathname") url.set_pathname(value);
  else if (setter == "search") url.set_search(value);
  else if (setter == "hash") url.set_hash(value);
  else ADD_FAILURE() << "unknown setter " << setter;
}

TEST(UrlConformance, EveryCaseOfTheSharedSetterData) {
  const json data = load(wpt_path("setters_tests.json"));
  std::size_t ran = 0;
  // The setter data is an object keyed by setter name, plus a "comment" key that is skipped.
  for (const auto& [setter, cases] : data.items()) {
    if (setter == "comment") continue;
    for (const json& c : cases) {
      ++ran;
      const std::string href = c.at("href").get<std::string>();
      const std::string value = c.at("new_value").get<std::string>();
      auto url = parse(href);
      // ASSERT_TRUE stops the whole test at the first base that does not parse.
      ASSERT_TRUE(url) << "setter case base does not parse: " << href;
      apply_setter(*url, setter, value);
      std::string wanted, got;
      // Both texts are built in the same pass over the expected object, so their lines pair up
      // whatever order the keys come in.
      for (const auto& [name, expected] : c.at("expected").items()) {
        wanted += name + "=" + expected.get<std::string>() + "\n";
        got += name + "=" + getter(*url, name) + "\n";
      }
      EXPECT_EQ(wanted, got) << "setter " << setter << " on " << json(href).dump()
                             << " with " << json(value).dump();
    }
  }
  EXPECT_GE(ran, 180u);
}

}  // namespace
}  // namespace palvin::url
