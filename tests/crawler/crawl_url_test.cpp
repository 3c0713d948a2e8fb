// Crawl-frontier form of URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawler/crawl_url.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

// normalize_crawl_url drops the query and fragment and takes the start URL's scheme, host form
// (with or without www) and port. It gives nothing for other schemes, for other hosts, and for
// paths ending in a listed file suffix.
TEST(NormalizeCrawlUrl, Table) {
  struct Case {
    const char* why;
    const char* start;
    const char* input;
    const char* want;  // "" = nothing
  };
  // The suffix rows show the check ignores case, looks only at the last path segment's end (so
  // "report.pdf/" passes) and needs a real suffix (so "/xml" passes); a suffix in the query does
  // not count.
  const std::vector<Case> cases = {
      {"query and fragment removed, path case kept", "https://example.com/", "https://example.com/Page?a=1#top",
       "https://example.com/Page"},
      {"www over http moves to the start host and scheme", "https://example.com/",
       "http://www.example.com/about?x=1", "https://example.com/about"},
      {"start on www", "http://www.example.com/", "https://example.com/a", "http://www.example.com/a"},
      {"start port taken", "http://127.0.0.1:8080/", "http://127.0.0.1:9090/a", "http://127.0.0.1:8080/a"},
      {"explicit port dropped for a start without one", "https://example.com/", "https://example.com:8443/a",
       "https://example.com/a"},
      {"credentials stay", "https://example.com/", "https://u:p@example.com/a", "https://u:p@example.com/a"},
      {"mailto", "https://example.com/", "mailto:me@example.com", ""},
      {"ftp", "https://example.com/", "ftp://example.com/a", ""},
      {"another host", "https://example.com/", "https://blog.example.com/a", ""},
      {"image suffix in capitals", "https://example.com/", "https://example.com/Photo.JPG", ""},
      {"feed.xml", "https://example.com/", "https://example.com/feed.xml", ""},
      {"robots.txt", "https://example.com/", "https://example.com/robots.txt", ""},
      {"woff2", "https://example.com/", "https://example.com/f/a.woff2", ""},
      {"suffix only at the end of the path", "https://example.com/", "https://example.com/report.pdf/",
       "https://example.com/report.pdf/"},
      {"a path named xml", "https://example.com/", "https://example.com/xml", "https://example.com/xml"},
      {"suffix in the query does not count", "https://example.com/", "https://example.com/a?f=x.pdf",
       "https://example.com/a"},
  };
  for (const auto& c : cases) {
    const auto start = url::parse(c.start);
    const auto input = url::parse(c.input);
    // Both texts must parse; otherwise the row is a table error, not a normalization result.
    ASSERT_TRUE(start && input) << c.why;
    const auto got = normalize_crawl_url(*input, *start);
    // An empty result becomes "", so the comparison with want covers both outcomes.
    const std::string text = got ? std::string(got->href()) : "";
    EXPECT_EQ(text, c.want) << c.why << ": " << c.input << " under " << c.start;
  }
}

}  // namespace
}  // namespace palvin::crawler
