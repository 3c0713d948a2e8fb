// Internal authority over small link graphs.
#include "audit/site/authority.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palvin::audit {
namespace {

// One case: for each page, whether it has a document, its link targets by page index, and its
// expected authority and inbound count.
struct GraphCase {
  std::string name;
  std::vector<bool> has_document;
  std::vector<std::vector<std::size_t>> targets;
  std::vector<int> authority;
  std::vector<unsigned> inbound;
};

AuthorityGraph graph_of(const GraphCase& c) { return {c.has_document, c.targets}; }

TEST(Authority, ExampleGraphs) {
  // In every case with a document, the top authority is scaled to 100, and pages without a
  // document get 0. Inbound counts distinct linking pages, and a self link counts.
  const std::vector<GraphCase> cases = {
      {"one page, whatever its links", {true}, {{0, 0}}, {100}, {1}},
      {"first links only to the second", {true, true}, {{1}, {}}, {54, 100}, {0, 1}},
      {"home and two pages linking back", {true, true, true}, {{1, 2}, {0}, {0}}, {100, 53, 53}, {2, 1, 1}},
      {"three pages in a cycle", {true, true, true}, {{1}, {2}, {0}}, {100, 100, 100}, {1, 1, 1}},
      {"self link next to a page without links", {true, true}, {{0}, {}}, {100, 15}, {1, 0}},
      {"hub of four with links back",
       {true, true, true, true},
       {{1, 2, 3}, {0}, {0}, {0}},
       {100, 36, 36, 36},
       {3, 1, 1, 1}},
      {"repeated links count once", {true, true}, {{1, 1, 1}, {}}, {54, 100}, {0, 1}},
      {"link to a failed page is dangling", {true, false}, {{1}, {}}, {100, 0}, {0, 0}},
      {"no document at all", {false, false}, {{}, {}}, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = compute_internal_authority(graph_of(c));
    std::vector<int> authority(got.authority.begin(), got.authority.end());
    std::vector<unsigned> inbound(got.inbound_links.begin(), got.inbound_links.end());
    EXPECT_EQ(authority, c.authority);
    EXPECT_EQ(inbound, c.inbound);
  }
}

TEST(Authority, OutSetsAreDistinctAndSkipPagesWithoutDocument) {
  // Worked: page 0 lists 2, 1, 2, 0. The repeated 2 and page 1, which has no document, drop out,
  // leaving 2 then 0 in first-seen order.
  const auto got = compute_internal_authority({{true, false, true}, {{2, 1, 2, 0}, {0}, {}}});
  EXPECT_EQ(got.out_sets[0], (std::vector<std::size_t>{2, 0}));
  EXPECT_TRUE(got.out_sets[1].empty());  // no document: its links are not read
  EXPECT_EQ(got.inbound_links[0], 1u);
  const auto linked = linked_from_other_pages(got);
  // Page 2 is the only page linked from a different page; page 0's one inbound link is its own.
  EXPECT_EQ(linked, (std::vector<bool>{false, false, true}));  // a self link is not "another page"
}

TEST(Authority, TopPagesSortByAuthorityThenInboundThenCrawlOrder) {
  InternalAuthority a;
  // Worked: page 1 (100), page 7 (90), page 5 (70) come first. Among the 50s, page 2 with 3
  // inbound links leads, then page 0 beats pages 4 and 6 by crawl order. Page 3 has no document,
  // and only five pages are listed.
  a.authority = {50, 100, 50, 0, 50, 70, 50, 90};
  a.inbound_links = {1, 4, 3, 0, 1, 2, 1, 0};
  a.out_sets.resize(8);
  const std::vector<bool> docs = {true, true, true, false, true, true, true, true};
  EXPECT_EQ(select_top_authority_pages(docs, a), (std::vector<std::size_t>{1, 7, 5, 2, 0}));
  EXPECT_TRUE(select_top_authority_pages({false, false}, compute_internal_authority({{false, false}, {{}, {}}})).empty());
}

TEST(Authority, SevenDocumentPagesListFive) {
  AuthorityGraph g;
  g.has_document.assign(7, true);
  g.targets.assign(7, {});
  // Seven pages in one cycle tie on authority and inbound links, so crawl order picks the first
  // five.
  for (std::size_t i = 0; i < 7; ++i) g.targets[i] = {(i + 1) % 7};
  const auto a = compute_internal_authority(g);
  EXPECT_EQ(select_top_authority_pages(g.has_document, a), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace palvin::audit
