// The budget for stored link addresses as pages are condensed: what a page keeps at the
// budget and one byte past it, what each address costs, the note on a page whose links were
// cut, the counts that stay whole, and runs sharing the budget of the process.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audit/site/page_condense.hpp"

namespace palvin::audit {
namespace {

url::Url U(std::string_view text) { return *url::parse(text); }

crawler::CrawledPage fetched(std::string_view url) {
  crawler::CrawledPage page(crawler::FrontierEntry{U(url), 0, false});
  page.final_url = U(url);
  page.status = 200;
  page.response_ms = 100;
  page.html_bytes = 1'000;
  page.content_type = "text/html";
  return page;
}

// A document with these internal and external links and one JSON-LD block naming `entities`.
html::ExtractedPage document(const std::vector<std::string>& internal, const std::vector<std::string>& external,
                             const std::vector<std::string>& entities = {}) {
  html::ExtractedPage doc;
  doc.title = "A page";
  for (const auto& u : internal) doc.internal_links.push_back(U(u));
  for (const auto& u : external) doc.external_links.push_back(U(u));
  if (!entities.empty()) {
    std::string block = "{\"sameAs\":[";
    for (std::size_t i = 0; i < entities.size(); ++i) block += (i ? ",\"" : "\"") + entities[i] + "\"";
    doc.json_ld.push_back(block + "]}");
  }
  return doc;
}

std::vector<std::string> texts(const std::vector<LinkId>& ids, const LinkTable& links) {
  std::vector<std::string> out;
  for (LinkId id : ids) out.emplace_back(links.text(id));
  return out;
}

const Finding* extraction_finding(const DocumentFacts& facts) {
  for (const auto& f : facts.findings) {
    if (f.code == "SOURCE_EXTRACTION_LIMIT") return &f;
  }
  return nullptr;
}

const std::string kA = "https://site.test/a";   // 19 bytes each
const std::string kB = "https://site.test/b";
const std::string kX = "https://else.test/x";

TEST(LinkBudget, AtTheBudgetAndOneBytePast) {
  struct Case {
    const char* why;
    std::uint64_t budget;
    std::vector<std::string> internal, external;
    std::uint64_t skipped;
  };
  const std::vector<Case> cases = {
      {"exactly the three addresses", 3 * 19, {kA, kB}, {kX}, 0},
      {"one byte short: the last one is left out", 3 * 19 - 1, {kA, kB}, {kX}, 1},
      {"repeats on the page cost nothing", 3 * 19, {kA, kB, kA, kB}, {kX, kX}, 0},
      {"no budget: every link is left out, repeats once each", 0, {kA, kB, kA}, {kX}, 3},
  };
  for (const auto& c : cases) {
    LinkTable links(c.budget);
    html::ExtractedPage doc = document(c.internal, c.external);
    const DocumentFacts facts = condense_document(doc, fetched("https://site.test/"), false, links);
    const std::size_t kept = facts.internal_links.size() + facts.external_links.size();
    EXPECT_EQ(kept, 3 - c.skipped) << c.why;
    // The distinct counts and totals describe the page, not what was kept.
    const SitePage stored = to_site_page(fetched("https://site.test/"), facts);
    EXPECT_EQ(page_link_counts(stored).unique_internal_links, 2u) << c.why;
    EXPECT_EQ(page_link_counts(stored).unique_external_links, 1u) << c.why;
    EXPECT_EQ(facts.internal_link_count, c.internal.size()) << c.why;
    const Finding* note = extraction_finding(facts);
    if (c.skipped == 0) {
      EXPECT_TRUE(doc.extraction_notes.empty()) << c.why;
      EXPECT_EQ(note, nullptr) << c.why;
    } else {
      const std::string want = "Link storage skipped " + std::to_string(c.skipped) +
                               " links past the limit on link addresses: 16 MiB of the audit's own and 112 MiB "
                               "more that the audits in progress share.";
      ASSERT_EQ(doc.extraction_notes, std::vector<std::string>{want}) << c.why;
      ASSERT_NE(note, nullptr) << c.why;
      EXPECT_EQ(note->evidence, want) << c.why;
    }
  }
}

// Every page stores its own rows, so the same address costs on each page that links to it;
// an address a page stores as a link is not paid again for its JSON-LD.
TEST(LinkBudget, EachPageAndTypeCounted) {
  LinkTable links(4 * 19);
  html::ExtractedPage first = document({kA}, {kX}, {kX, kB});
  const DocumentFacts one = condense_document(first, fetched("https://site.test/"), false, links);
  EXPECT_EQ(texts(one.internal_links, links), std::vector<std::string>{kA});
  EXPECT_EQ(texts(one.external_links, links), std::vector<std::string>{kX});
  EXPECT_EQ(texts(one.entity_links, links), (std::vector<std::string>{kX, kB}));
  EXPECT_EQ(links.reserved(), 3u * 19);

  html::ExtractedPage second = document({kA, kB}, {});
  const DocumentFacts two = condense_document(second, fetched("https://site.test/b"), false, links);
  EXPECT_EQ(texts(two.internal_links, links), std::vector<std::string>{kA});
  EXPECT_EQ(links.reserved(), 4u * 19);
  EXPECT_EQ(second.extraction_notes.size(), 1u);
  EXPECT_EQ(links.size(), 3u);  // each address text kept once in the table
}

// Two runs without a part of their own drawing on one budget of the process: the second
// run's page is cut by what the first run holds, and keeps every link once the first run's
// table has gone, also when the first run ended by an exception.
TEST(LinkBudget, RunsShareTheProcessBudget) {
  SharedBudget process(4 * 19);
  auto first_run = std::make_unique<PageCondenser>(false, LinkTable(process, 0));
  crawler::CrawledPage page = fetched("https://site.test/");
  page.document = document({kA, kB}, {kX});
  (*first_run)(page);
  EXPECT_EQ(process.held(), 3u * 19);

  html::ExtractedPage cut = document({kA, kB}, {});
  LinkTable second_links(process, 0);
  const DocumentFacts facts = condense_document(cut, fetched("https://site.test/b"), false, second_links);
  EXPECT_EQ(texts(facts.internal_links, second_links), std::vector<std::string>{kA});
  EXPECT_EQ(cut.extraction_notes, std::vector<std::string>{fmt::format(fmt::runtime(kLinkStorageNoteFormat), 1)});
  EXPECT_EQ(process.held(), 4u * 19);

  // The first run's crawl outcome holds its table until the crawl goes.
  crawler::CrawlOutcome outcome;
  outcome.pages.push_back(fetched("https://site.test/"));
  {
    const SiteCrawl crawl = first_run->finish(std::move(outcome));
    first_run.reset();
    EXPECT_EQ(process.held(), 4u * 19);
  }
  EXPECT_EQ(process.held(), 1u * 19);

  try {
    LinkTable failing(process, 0);
    ASSERT_TRUE(failing.reserve(3 * 19));
    throw std::runtime_error("the run failed while storing");
  } catch (const std::runtime_error&) {
  }
  second_links = LinkTable(process, 0);  // the second run's table goes too
  EXPECT_EQ(process.held(), 0u);
  html::ExtractedPage whole = document({kA, kB}, {kX});
  const DocumentFacts kept = condense_document(whole, fetched("https://site.test/c"), false, second_links);
  EXPECT_EQ(kept.internal_links.size() + kept.external_links.size(), 3u);
  EXPECT_TRUE(whole.extraction_notes.empty());
}

// A run never holds more than its own limit, however much the process budget has left.
TEST(LinkBudget, ARunStopsAtItsOwnLimit) {
  SharedBudget process(10 * 19);
  LinkTable links(process, 0, 2 * 19);
  html::ExtractedPage doc = document({kA, kB}, {kX});
  const DocumentFacts facts = condense_document(doc, fetched("https://site.test/"), false, links);
  EXPECT_EQ(facts.internal_links.size() + facts.external_links.size(), 2u);
  EXPECT_EQ(doc.extraction_notes.size(), 1u);
  EXPECT_EQ(process.held(), 2u * 19);
}

// A run's own part is used first and only what goes beyond it is drawn from the process
// budget, so a run whose links fit its own part keeps them all however much other runs hold;
// an address that fits neither counts nothing.
TEST(LinkBudget, ARunsOwnPartComesFirstThenTheSharedBudget) {
  SharedBudget process(2 * 19);
  LinkTable heavy(process, 19);
  html::ExtractedPage heavy_page = document({kA, kB}, {kX});
  (void)condense_document(heavy_page, fetched("https://site.test/"), false, heavy);
  EXPECT_EQ(heavy.reserved(), 3u * 19);
  EXPECT_EQ(process.held(), 2u * 19);  // all of it
  EXPECT_EQ(heavy_page.extraction_notes.size(), 0u);

  LinkTable ordinary(process, 3 * 19);
  html::ExtractedPage ordinary_page = document({kA, kB}, {kX});
  const DocumentFacts facts = condense_document(ordinary_page, fetched("https://site.test/"), false, ordinary);
  EXPECT_EQ(texts(facts.internal_links, ordinary), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(texts(facts.external_links, ordinary), std::vector<std::string>{kX});
  EXPECT_TRUE(ordinary_page.extraction_notes.empty());
  EXPECT_EQ(ordinary.reserved(), 3u * 19);
  EXPECT_EQ(process.held(), 2u * 19);

  // An address across the end of the own part: the rest comes from the process budget, or
  // nothing is counted when it has not got it.
  SharedBudget small(10);
  LinkTable straddling(small, 25);
  EXPECT_TRUE(straddling.reserve(19));
  EXPECT_FALSE(straddling.reserve(19));  // 6 of its own left, 13 more needed, 10 there
  EXPECT_EQ(straddling.reserved(), 19u);
  EXPECT_TRUE(straddling.reserve(16));  // 6 of its own and 10 shared
  EXPECT_EQ(straddling.reserved(), 35u);
  EXPECT_EQ(small.held(), 10u);
  // A copy counts the same in a budget of its own of the same size.
  const LinkTable copy(straddling);
  EXPECT_EQ(copy.reserved(), 35u);
  EXPECT_EQ(copy.limit(), straddling.limit());
  EXPECT_EQ(small.held(), 10u);
}

// Within the default budget an ordinary page keeps every link, in first-seen order.
TEST(LinkBudget, OrdinaryPagesKeepEveryLink) {
  LinkTable links;
  std::vector<std::string> internal;
  for (int i = 0; i < 100; ++i) internal.push_back("https://site.test/page-" + std::to_string(i % 60));
  html::ExtractedPage doc = document(internal, {kX});
  const DocumentFacts facts = condense_document(doc, fetched("https://site.test/"), false, links);
  ASSERT_EQ(facts.internal_links.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(links.text(facts.internal_links[i]), internal[i]);
  EXPECT_TRUE(doc.extraction_notes.empty());
}

}  // namespace
}  // namespace palvin::audit
