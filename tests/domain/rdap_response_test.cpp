// Condensing RDAP domain objects and reading the bootstrap registry.
#include <gtest/gtest.h>

#include "domain/rdap_bootstrap.hpp"
#include "domain/rdap_response.hpp"
#include "domain/registration.hpp"

namespace palvin::domain {
namespace {

using json::Json;

// A Registration flattened to one comparable line.
std::string flat(const Registration& r) {
  // Quotes each present value, so an empty string shows as '' and cannot be mistaken for null.
  auto o = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("null"); };
  std::string statuses;
  // Wraps each status in brackets so the order and the boundaries between entries stay visible; no
  // statuses leaves the field empty.
  for (const auto& s : r.statuses) statuses += "[" + s + "]";
  return "registrar=" + o(r.registrar) + " created=" + o(r.created) + " updated=" + o(r.updated) +
         " expires=" + o(r.expires) + " statuses=" + statuses + " handle=" + o(r.handle);
}

// Feeds the text through the JSON parser and the condenser, then flattens the result, so a table
// row reads as plain strings.
std::string parse(const char* text) { return flat(parse_rdap_response(Json::parse(text))); }

// The dashed date-time is cut to its first ten bytes. The shorter "2021-3-4" and the undashed
// "20210304T050607Z" both come back whole, so not every input is cut to ten.
TEST(RdapResponse, EventDates) {
  EXPECT_EQ(event_date("2021-03-04T05:06:07Z"), "2021-03-04");
  EXPECT_EQ(event_date("20210304"), "20210304");
  EXPECT_EQ(event_date("2021-3-4"), "2021-3-4");
  EXPECT_EQ(event_date("2021-03-04"), "2021-03-04");
  EXPECT_EQ(event_date("20210304T050607Z"), "20210304T050607Z");
  // A two-byte character over bytes 10 and 11 is left out whole, never split.
  EXPECT_EQ(event_date("2021-03-0\u00e9xx"), "2021-03-0");
  // One that ends exactly at byte 10 stays.
  EXPECT_EQ(event_date("2021-03-\u00e9xx"), "2021-03-\u00e9");
}

// Each underscore becomes a space and the byte after it is upper-cased, as is the first byte;
// existing spaces start no new capital. A non-ASCII letter such as é and a digit such as 9 stay as
// they are.
TEST(RdapResponse, StatusesAreTitleCased) {
  EXPECT_EQ(title_case_status("client_hold"), "Client Hold");
  EXPECT_EQ(title_case_status("client transfer prohibited"), "Client transfer prohibited");
  EXPECT_EQ(title_case_status("a__b_"), "A  B ");
  EXPECT_EQ(title_case_status("_x_\u00e9t\u00e9_9a"), " X \u00e9t\u00e9 9a");
}

// Each row pairs a reason with the raw RDAP answer and the flattened Registration expected from
// it; the reason is streamed into the failure message.
TEST(RdapResponse, CondensingTable) {
  struct Case {
    const char* why;
    const char* answer;
    const char* want;
  };
  const Case cases[] = {
      {"not an object", "[1,2]", "registrar=null created=null updated=null expires=null statuses= handle=null"},
      {"empty object", "{}", "registrar=null created=null updated=null expires=null statuses= handle=null"},
      {"statuses skip non-strings", R"({"status":["active",5,"server_delete_prohibited"]})",
       "registrar=null created=null updated=null expires=null statuses=[Active][Server Delete Prohibited] handle=null"},
      {"status not an array", R"({"status":"active","handle":7})",
       "registrar=null created=null updated=null expires=null statuses= handle=null"},
      {"events: dates cut, later registration without date wins",
       R"({"events":[{"eventAction":"registration","eventDate":"2001-02-03T00:00:00Z"},
                     {"eventAction":"expiration","eventDate":"2030-01-01T00:00:00Z"},
                     {"eventAction":"registration"}],"handle":"D1"})",
       "registrar=null created=null updated=null expires='2030-01-01' statuses= handle='D1'"},
      {"first dated last-changed wins",
       R"({"events":[{"eventAction":"last changed","eventDate":"2020-01-01"},
                     {"eventAction":"last changed","eventDate":"2021-01-01"}]})",
       "registrar=null created=null updated='2020-01-01' expires=null statuses= handle=null"},
      {"an undated last-changed does not hold the place",
       R"({"events":[{"eventAction":"last changed"},{"eventAction":"last changed","eventDate":"2021-01-01"}]})",
       "registrar=null created=null updated='2021-01-01' expires=null statuses= handle=null"},
      {"RDAP database update before last changed",
       R"({"events":[{"eventAction":"last update of RDAP database","eventDate":"2024-05-06T07:08:09Z"},
                     {"eventAction":"last changed","eventDate":"2021-01-01"}]})",
       "registrar=null created=null updated='2024-05-06' expires=null statuses= handle=null"},
      {"actions compare exactly; non-objects skipped",
       R"({"events":[5,{"eventAction":"Registration","eventDate":"2001-01-01"},{"eventDate":"2002-02-02"}]})",
       "registrar=null created=null updated=null expires=null statuses= handle=null"},
      {"standard jCard fn is trimmed",
       R"({"entities":[{"roles":["registrar"],"vcardArray":["vcard",[["version",{},"text","4.0"],
           ["fn",{},"text"," Registrar Inc. "]]]}]})",
       "registrar='Registrar Inc.' created=null updated=null expires=null statuses= handle=null"},
      {"blank fn falls back to the first public id",
       R"({"entities":[{"roles":["registrar"],"vcardArray":["vcard",[["fn",{},"text","  "]]],
           "publicIds":[{"type":"IANA Registrar ID","identifier":"292"}],"handle":"R-H"}]})",
       "registrar='292' created=null updated=null expires=null statuses= handle=null"},
      {"an empty identifier is taken as written",
       R"({"entities":[{"roles":["registrar"],"publicIds":[{"identifier":""}],"handle":"R-H"}]})",
       "registrar='' created=null updated=null expires=null statuses= handle=null"},
      {"then the handle",
       R"({"entities":[{"roles":["registrar"],"publicIds":[{"type":"x"}],"handle":"R-H"}]})",
       "registrar='R-H' created=null updated=null expires=null statuses= handle=null"},
      {"the property walk ends at a non-array",
       R"({"entities":[{"roles":["registrar"],"vcardArray":["vcard",[["version",{},"text","4.0"],"junk",
           ["fn",{},"text","Hidden"]]],"handle":"R-H"}]})",
       "registrar='R-H' created=null updated=null expires=null statuses= handle=null"},
      {"a technical entity is never used",
       R"({"entities":[{"roles":["technical"],"vcardArray":["vcard",[["fn",{},"text","Tech"]]],"handle":"T"}]})",
       "registrar=null created=null updated=null expires=null statuses= handle=null"},
      {"technical and registrar roles together count",
       R"({"entities":[{"roles":["technical"],"handle":"T"},{"roles":["technical","registrar"],"handle":"R"}]})",
       "registrar='R' created=null updated=null expires=null statuses= handle=null"},
      {"a registrar entity yielding nothing passes to the next",
       R"({"entities":[{"roles":["registrar"]},{"roles":["registrar"],"handle":"Second"}]})",
       "registrar='Second' created=null updated=null expires=null statuses= handle=null"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.answer), c.want) << c.why;
}

// Tlds are lower-cased and non-string tlds dropped, and only the first URL is kept, byte for byte.
// An entry is skipped when its URL list is empty, when the first URL is not a string (even if a
// later one is), when it is not an array, or when it has no URL list. A non-array tld list keeps
// the entry with no tlds, and extra elements are ignored.
TEST(RdapBootstrap, ReadingTheRegistry) {
  const auto list = parse_rdap_bootstrap(Json::parse(R"({"services":[
      [["COM","Net"],["https://rdap.one.test/","https://backup.test/"]],
      [["org"],[]],
      [["io"],[5,"https://later.test/"]],
      "not an entry",
      [["solo"]],
      ["notalist",["https://no-tlds.test/"]],
      [["a",7,"B"],["https://two.test//"],"extra"]
  ]})"));
  const std::vector<RdapService> want = {
      {{"com", "net"}, "https://rdap.one.test/"},
      {{}, "https://no-tlds.test/"},
      {{"a", "b"}, "https://two.test//"},
  };
  EXPECT_EQ(list, want);
  // A top level that is not an object, or a "services" that is not an array, yields an empty list.
  EXPECT_TRUE(parse_rdap_bootstrap(Json::parse("[]")).empty());
  EXPECT_TRUE(parse_rdap_bootstrap(Json::parse(R"({"services":{}})")).empty());
  ASSERT_NE(find_rdap_service(list, "net"), nullptr);
  EXPECT_EQ(find_rdap_service(list, "net")->base_url, "https://rdap.one.test/");
  EXPECT_EQ(find_rdap_service(list, "NET"), nullptr);  // the domain's tld is lower-cased before
  // org was dropped for its empty URL list, so no service matches it.
  EXPECT_EQ(find_rdap_service(list, "org"), nullptr);
}

// top_level_domain takes the last label and lower-cases it. rdap_domain_url removes every trailing
// slash from the base, appends "/domain/" and adds the lower-cased domain.
TEST(RdapBootstrap, ServerUrlAndTopLevelDomain) {
  EXPECT_EQ(top_level_domain("shop.test"), "test");
  EXPECT_EQ(top_level_domain("a.b.COM"), "com");
  EXPECT_EQ(rdap_domain_url("https://rdap.test//", "Shop.Test"), "https://rdap.test/domain/shop.test");
  EXPECT_EQ(rdap_domain_url("https://rdap.test/v1", "shop.test"), "https://rdap.test/v1/domain/shop.test");
}

}  // namespace
}  // namespace palvin::domain
