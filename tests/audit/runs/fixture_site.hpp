// A small site on 127.0.0.1 for site audit tests: robots.txt with a disallowed folder and a
// sitemap index, a redirect onto a page that is also linked, noindex by meta and by header,
// a 404, duplicate titles, duplicate content, a canonical naming the 404, an orphan listed
// only in the sitemap, and a redirect to another host (127.0.0.2).
#pragma once

#include <string>

#include <fmt/format.h>

#include "support/fixture_server.hpp"

namespace palvin::testing {

// A page whose heading is its title unless one is given.
inline std::string fixture_page(const std::string& title, const std::string& body, const std::string& head = "",
                                const std::string& heading = "") {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{}</title>{}</head>"
      "<body><h1>{}</h1><p>{}</p><a href=\"/\">Home</a></body></html>",
      title, head, heading.empty() ? title : heading, body);
}

// A body text of well over 500 letters, the same for both copies.
inline std::string long_shared_text() {
  std::string t;
  for (int i = 0; i < 60; ++i) t += fmt::format("Shared paragraph sentence number {} repeats here. ", i);
  return t;
}

struct FixtureSite {
  FixtureServer site;
  FixtureServer other{"127.0.0.2"};

  // Extra links of the home page (paths), for tests that add pages.
  explicit FixtureSite(const std::string& extra_links = "") {
    const std::string origin = site.origin();
    site.set("/robots.txt", FixtureResponse::text(fmt::format(
                                "User-agent: *\nDisallow: /private\nSitemap: {}/sitemap_index.xml\n", origin)));
    site.set("/sitemap_index.xml",
             FixtureResponse::text(fmt::format("<?xml version=\"1.0\"?><sitemapindex "
                                               "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                                               "<sitemap><loc>{}/sitemap-pages.xml</loc></sitemap></sitemapindex>",
                                               origin),
                                   "application/xml"));
    site.set("/sitemap-pages.xml",
             FixtureResponse::text(fmt::format("<?xml version=\"1.0\"?><urlset "
                                               "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                                               "<url><loc>{0}/</loc></url><url><loc>{0}/about/</loc></url>"
                                               "<url><loc>{0}/orphan</loc></url><url><loc>{0}/dup-a</loc></url>"
                                               "</urlset>",
                                               origin),
                                   "application/xml"));
    std::string links;
    for (const char* path : {"/about", "/about/", "/noindex-meta", "/noindex-header", "/missing", "/dup-a", "/dup-b",
                             "/copy-1", "/copy-2", "/private/secret", "/away", "/brochure.pdf"}) {
      links += fmt::format("<a href=\"{}\">Go to {}</a> ", path, path);
    }
    site.set("/", FixtureResponse::html(fixture_page("Fixture home page", "Welcome. " + links + extra_links)));
    site.set("/about", FixtureResponse::redirect("/about/", 301));
    site.set("/about/", FixtureResponse::html(fixture_page("About the fixture site", "Who we are.")));
    site.set("/noindex-meta", FixtureResponse::html(fixture_page("Hidden by meta", "Not for the index.",
                                                                 "<meta name=\"robots\" content=\"noindex\">")));
    FixtureResponse by_header = FixtureResponse::html(fixture_page("Hidden by header", "Not for the index."));
    by_header.headers = {{"X-Robots-Tag", "noindex"}};
    site.set("/noindex-header", by_header);
    site.set("/missing", FixtureResponse::html(fixture_page("Not found", "Nothing here."), 404));
    site.set("/dup-a", FixtureResponse::html(fixture_page("Duplicate Title", "First page with this title.")));
    site.set("/dup-b", FixtureResponse::html(fixture_page("  duplicate title ", "Second page with this title.")));
    site.set("/copy-1", FixtureResponse::html(fixture_page("First copy", long_shared_text(), "", "Our copy")));
    site.set("/copy-2", FixtureResponse::html(fixture_page(
                            "Second copy", long_shared_text(), "<link rel=\"canonical\" href=\"/missing\">", "Our copy")));
    site.set("/orphan", FixtureResponse::html(fixture_page("Orphan page", "Only the sitemap knows me.")));
    site.set("/private/secret", FixtureResponse::html(fixture_page("Secret", "Never fetched.")));
    site.set("/away", FixtureResponse::redirect(other.url("/landing")));
    other.set("/landing", FixtureResponse::html(fixture_page("Elsewhere", "Another site.")));
  }

  std::string start_url() const { return site.url("/"); }
};

}  // namespace palvin::testing
