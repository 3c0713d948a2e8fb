// Internal authority of crawled pages: a link-graph rank over the pages that have a
// document, scaled so that the strongest page has 100, with inbound counts and out-sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace palvin::audit {

inline constexpr double kAuthorityDamping = 0.85;
inline constexpr int kAuthorityRounds = 30;
inline constexpr std::size_t kTopAuthorityPages = 5;

// The link graph as the site analysis hands it over: one entry per crawled page, in crawl
// order. `targets[i]` lists the page indexes that page i's internal links resolved to, in
// link order and with repeats; links that led nowhere are already left out.
struct AuthorityGraph {
  std::vector<bool> has_document;
  std::vector<std::vector<std::size_t>> targets;
};

struct InternalAuthority {
  std::vector<std::uint8_t> authority;       // 0..100 per page; 0 without a document
  std::vector<std::uint32_t> inbound_links;  // distinct document pages linking to the page
  // Per page: the distinct document pages it links to (itself included when it links to
  // itself), in first-link order; empty for pages without a document.
  std::vector<std::vector<std::size_t>> out_sets;
};

// Runs the 30-round rank with damping 0.85 over the graph. Targets without a document,
// and out-of-range indexes, enter no out-set.
InternalAuthority compute_internal_authority(const AuthorityGraph& graph);

// The indexes of the document pages with the highest authority, then the most inbound
// links, crawl order breaking ties; at most five.
std::vector<std::size_t> select_top_authority_pages(const std::vector<bool>& has_document,
                                                    const InternalAuthority& authority);

// Per page: whether some page other than itself has it in its out-set (a page's link to
// itself does not count).
std::vector<bool> linked_from_other_pages(const InternalAuthority& authority);

}  // namespace palvin::audit
