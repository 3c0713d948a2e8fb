// Sitemap documents and the bounded sitemap scan, over an in-memory set of documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crawler/sitemap.hpp"
#include "url/url.hpp"

namespace palvin::crawler {
namespace {

// Parses a URL literal used as test input, and reports a failed parse together with the offending
// text.
url::Url u(std::string_view s) {
  auto parsed = url::parse(s);
  EXPECT_TRUE(parsed.has_value()) << s;
  return *parsed;
}

// Builds a urlset document with an XML declaration and the sitemaps namespace. Each loc is pasted
// in verbatim without escaping, so cases can inject whitespace, entities or broken URLs.
std::string urlset(const std::vector<std::string>& locs) {
  std::string x = R"(<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
  for (const auto& l : locs) x += "<url><loc>" + l + "</loc></url>";
  return x + "</urlset>";
}

// Builds a sitemap index with no XML declaration. Each loc becomes one child sitemap entry, in the
// order given.
std::string sitemapindex(const std::vector<std::string>& locs) {
  std::string x = R"(<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
  for (const auto& l : locs) x += "<sitemap><loc>" + l + "</loc></sitemap>";
  return x + "</sitemapindex>";
}

// Documents by URL text; every request is recorded in order.
struct FakeSite {
  // Keys must match the fetched URL's href() text exactly, because lookups compare serialized
  // strings.
  std::map<std::string, std::string> docs;
  // A request is appended before the lookup, so fetches of absent documents are recorded too.
  std::vector<std::string> requests;

  // The returned callable captures this, so the FakeSite must outlive the scan that uses it.
  DocumentGet getter() {
    return [this](const url::Url& target, std::chrono::milliseconds timeout, std::size_t max_bytes) {
      // Every fetch must carry a 12000 ms timeout and a 5,242,880-byte cap (5 × 1024 × 1024).
      EXPECT_EQ(timeout, std::chrono::milliseconds(12000));
      EXPECT_EQ(max_bytes, 5'242'880u);
      requests.emplace_back(target.href());
      const auto it = docs.find(std::string(target.href()));
      // An absent document yields an empty optional, which the scan sees as a failed fetch.
      return it == docs.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
    };
  }
};

// page_urls is unordered, so it is copied into an ordered set to make comparisons independent of
// iteration order.
std::set<std::string> sorted(const std::unordered_set<std::string>& s) { return {s.begin(), s.end()}; }

TEST(SitemapXml, Documents) {
  struct Case {
    const char* why;
    std::string xml;
    bool parses;
    SitemapKind kind;
    std::vector<std::string> locs;
  };
  // Parse failures cover DOCTYPE declarations, unclosed or unbound-prefix markup and empty input.
  // Element names match without regard to case or prefix, and only loc elements below the root
  // contribute their text.
  const std::vector<Case> cases = {
      {"plain urlset", urlset({"https://a.com/1", " https://a.com/2 \n"}), true, SitemapKind::UrlSet,
       {"https://a.com/1", "https://a.com/2"}},
      {"capitals", "<URLSET><URL><LOC>https://a.com/x</LOC></URL></URLSET>", true, SitemapKind::UrlSet,
       {"https://a.com/x"}},
      {"prefixed namespace", R"(<s:sitemapindex xmlns:s="urn:x"><s:sitemap><s:Loc>/m.xml</s:Loc></s:sitemap></s:sitemapindex>)",
       true, SitemapKind::Index, {"/m.xml"}},
      {"rss root contributes nothing", "<rss><channel><loc>https://a.com/x</loc></channel></rss>", true,
       SitemapKind::Other, {}},
      {"document type refused",
       "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY e \"x\">]><urlset><url><loc>https://a.com/&e;</loc></url></urlset>",
       false, SitemapKind::Other, {}},
      {"not well-formed", "<urlset><url><loc>https://a.com/x</loc></url>", false, SitemapKind::Other, {}},
      {"unbound prefix", "<x:urlset><loc>https://a.com/</loc></x:urlset>", false, SitemapKind::Other, {}},
      {"empty text", "", false, SitemapKind::Other, {}},
      {"entities and CDATA join into the text", "<urlset><loc>https://a.com/?a=1&amp;b=<![CDATA[2]]></loc></urlset>",
       true, SitemapKind::UrlSet, {"https://a.com/?a=1&b=2"}},
      {"first child a comment, element or nothing: skipped",
       "<urlset><loc><!--c-->https://a.com/c</loc><loc><b>https://a.com/b</b></loc><loc/><loc>  </loc></urlset>",
       true, SitemapKind::UrlSet, {}},
      {"text up to the first child; nested loc read after it",
       "<urlset><loc>https://a.com/1<loc>https://a.com/2</loc>tail</loc></urlset>", true, SitemapKind::UrlSet,
       {"https://a.com/1", "https://a.com/2"}},
      {"the root itself is no loc", "<loc>https://a.com/</loc>", true, SitemapKind::Other, {}},
      {"declared encoding ignored", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><urlset><loc>https://a.com/\xc3\xa9</loc></urlset>",
       true, SitemapKind::UrlSet, {"https://a.com/\xc3\xa9"}},
  };
  // ASSERT_EQ stops the whole test at the first case whose parse outcome differs, so later cases
  // go unchecked.
  for (const auto& c : cases) {
    const auto doc = parse_sitemap_xml(c.xml);
    ASSERT_EQ(doc.has_value(), c.parses) << c.why;
    // A refused document has no kind or locs to compare.
    if (!doc) continue;
    EXPECT_EQ(doc->kind, c.kind) << c.why;
    EXPECT_EQ(doc->locs, c.locs) << c.why;
  }
}

TEST(SitemapScan, IndexChildrenAgainstTheDocumentLimit) {
  struct Case {
    int children;
    std::size_t reads;
    bool limited;
  };
  // The limit is 12 documents per scan, including the index. With 11 children, the index plus 11
  // children makes 12 reads and nothing is left over. With 12 or 20 children, the reads also stop
  // at 12, leaving children queued, and sitemap_limited is set.
  for (const Case c : {Case{11, 12, false}, Case{12, 12, true}, Case{20, 12, true}}) {
    FakeSite site;
    std::vector<std::string> children;
    for (int i = 1; i <= c.children; ++i) {
      children.push_back(fmt::format("https://example.com/maps/{}.xml", i));
      site.docs[children.back()] = urlset({fmt::format("https://example.com/p{}", i)});
    }
    site.docs["https://example.com/sitemap.xml"] = sitemapindex(children);
    // With no declared sitemaps, the scan starts only from /sitemap.xml on the start URL's origin.
    const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {});
    EXPECT_EQ(site.requests.size(), c.reads) << c.children << " children";
    EXPECT_EQ(scan.sitemap_limited, c.limited) << c.children << " children";
    EXPECT_EQ(scan.page_urls.size(), std::min<std::size_t>(c.children, 11)) << c.children << " children";
    EXPECT_TRUE(scan.sitemap_found);
    // No sitemap was declared, so the robots flag stays false even though a sitemap was found.
    EXPECT_FALSE(scan.sitemap_robots_declared);
  }
}

TEST(SitemapScan, NestedIndexesAreReadFirstInFirstOut) {
  FakeSite site;
  std::vector<std::string> subs;
  for (int s = 1; s <= 3; ++s) {
    std::vector<std::string> leaves;
    for (int i = 1; i <= 10; ++i) {
      leaves.push_back(fmt::format("https://example.com/s{}/{}.xml", s, i));
      site.docs[leaves.back()] = urlset({fmt::format("https://example.com/s{}-{}", s, i)});
    }
    subs.push_back(fmt::format("https://example.com/s{}.xml", s));
    site.docs[subs.back()] = sitemapindex(leaves);
  }
  site.docs["https://example.com/sitemap.xml"] = sitemapindex(subs);
  // Children are read in queue order. The root and s1–s3 take 4 reads, and then 8 leaves of s1
  // bring the total to the 12-document limit. Leaves 9 and 10 of s1 and every leaf of s2 and s3
  // stay unread.
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {});
  std::vector<std::string> want = {"https://example.com/sitemap.xml", "https://example.com/s1.xml",
                                   "https://example.com/s2.xml", "https://example.com/s3.xml"};
  std::set<std::string> want_pages;
  for (int i = 1; i <= 8; ++i) {
    want.push_back(fmt::format("https://example.com/s1/{}.xml", i));
    want_pages.insert(fmt::format("https://example.com/s1-{}", i));
  }
  EXPECT_EQ(site.requests, want);
  EXPECT_EQ(sorted(scan.page_urls), want_pages);
  EXPECT_TRUE(scan.sitemap_limited);
}

TEST(SitemapScan, RobotsSitemapsQueuedOnceOnTheSiteAndDoctypeDocumentsCounted) {
  FakeSite site;
  site.docs["https://example.com/maps/one.xml"] = urlset({"https://example.com/a"});
  site.docs["https://example.com/shop/maps/one.xml"] =
      "<!DOCTYPE urlset><urlset><loc>https://example.com/never</loc></urlset>";
  site.docs["https://example.com/sitemap.xml"] = urlset({"https://example.com/b"});
  // The declarations include an off-site URL and a repeat of maps/one.xml; neither is fetched. The
  // declared /sitemap.xml, which is also the default location, is fetched only once.
  const std::vector<url::Url> declared = {u("https://example.com/maps/one.xml"), u("https://other.org/sitemap.xml"),
                                          u("https://example.com/shop/maps/one.xml"),
                                          u("https://example.com/sitemap.xml"), u("https://example.com/maps/one.xml")};
  // The start URL is /shop/, yet the default sitemap is still looked up at the origin root.
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/shop/"), declared);
  // Fetches follow declaration order after off-site entries and duplicates are dropped. The
  // DOCTYPE document is fetched and recorded but adds no page.
  EXPECT_EQ(site.requests, (std::vector<std::string>{"https://example.com/maps/one.xml",
                                                     "https://example.com/shop/maps/one.xml",
                                                     "https://example.com/sitemap.xml"}));
  EXPECT_EQ(sorted(scan.page_urls), (std::set<std::string>{"https://example.com/a", "https://example.com/b"}));
  EXPECT_TRUE(scan.sitemap_robots_declared);
  EXPECT_TRUE(scan.sitemap_found);
  EXPECT_FALSE(scan.sitemap_limited);
}

TEST(SitemapScan, OnlyOffSiteDeclarationsStillCountAsDeclared) {
  FakeSite site;
  // An off-site declaration is never fetched. It still sets sitemap_robots_declared, and the
  // default /sitemap.xml is still tried.
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {u("https://cdn.other.org/s.xml")});
  EXPECT_EQ(site.requests, (std::vector<std::string>{"https://example.com/sitemap.xml"}));
  EXPECT_TRUE(scan.sitemap_robots_declared);
  // The default sitemap is absent, so nothing counts as found.
  EXPECT_FALSE(scan.sitemap_found);
  EXPECT_TRUE(scan.page_urls.empty());
}

TEST(SitemapScan, PageUrlsInFrontierFormOnTheSite) {
  FakeSite site;
  site.docs["https://example.com/sitemap.xml"] = urlset({
      "http://www.example.com/About?ref=map",  // start scheme and host, no query
      "/relative/page",                         // resolved against the start URL
      "https://example.com/files/report.pdf",   // not a page
      "https://other.org/x",                    // another site
      "ftp://example.com/y",                    // another scheme
      "http://[broken",                         // no URL
  });
  // Each loc is resolved against the start URL and rewritten to the start's scheme and host with
  // its query dropped, while path case is kept. Non-page files, other hosts, other schemes and
  // unparseable text are discarded.
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {});
  EXPECT_EQ(sorted(scan.page_urls),
            (std::set<std::string>{"https://example.com/About", "https://example.com/relative/page"}));
}

TEST(SitemapScan, RootNamedRssIsNoSitemap) {
  FakeSite site;
  // The document is well-formed, but an rss root parses as Other, which neither marks a sitemap as
  // found nor yields pages.
  site.docs["https://example.com/sitemap.xml"] = "<rss><loc>https://example.com/a</loc></rss>";
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {});
  EXPECT_FALSE(scan.sitemap_found);
  EXPECT_TRUE(scan.page_urls.empty());
}

TEST(SitemapScan, FiveThousandUrlsStopTheScan) {
  FakeSite site;
  std::vector<std::string> first, second;
  // 6000 entries exceed the 5000-URL cap by 1000, so the cut point is observable.
  for (int i = 0; i < 6000; ++i) first.push_back(fmt::format("https://example.com/p{}", i));
  site.docs["https://example.com/big.xml"] = urlset(first);
  site.docs["https://example.com/sitemap.xml"] = urlset({"https://example.com/late"});
  // big.xml is declared, so it is read before the default /sitemap.xml.
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {u("https://example.com/big.xml")});
  EXPECT_EQ(scan.page_urls.size(), 5000u);
  // URLs are kept in document order until the cap. Entries p0 through p4999 make exactly 5000, and
  // p5000 is the first one dropped.
  EXPECT_EQ(scan.page_urls.count("https://example.com/p4999"), 1u);
  EXPECT_EQ(scan.page_urls.count("https://example.com/p5000"), 0u);
  EXPECT_TRUE(scan.sitemap_limited);
  // The queued /sitemap.xml stays unread.
  EXPECT_EQ(site.requests, (std::vector<std::string>{"https://example.com/big.xml"}));
}

TEST(SitemapScan, ExactlyFiveThousandIsLimited) {
  FakeSite site;
  std::vector<std::string> locs;
  // Exactly 5000 entries with no further documents queued.
  for (int i = 0; i < 5000; ++i) locs.push_back(fmt::format("https://example.com/p{}", i));
  site.docs["https://example.com/sitemap.xml"] = urlset(locs);
  const auto scan = scan_sitemaps(site.getter(), u("https://example.com/"), {});
  EXPECT_EQ(scan.page_urls.size(), 5000u);
  // Reaching the cap exactly sets sitemap_limited, even though no URL or document was left over.
  EXPECT_TRUE(scan.sitemap_limited);
}

}  // namespace
}  // namespace palvin::crawler
