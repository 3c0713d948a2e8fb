// Internal authority: out-sets, inbound counts, the damped rank and its 0..100 scale.
#include "audit/site/authority.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace palvin::audit {

// Only pages with a document take part; a link to a page index outside the graph or to a page
// without a document is dropped, and every other page keeps authority 0 and no inbound links.
InternalAuthority compute_internal_authority(const AuthorityGraph& graph) {
  const std::size_t pages = graph.has_document.size();
  InternalAuthority out;
  out.authority.assign(pages, 0);
  out.inbound_links.assign(pages, 0);
  out.out_sets.assign(pages, {});

  std::vector<std::size_t> docs;
  for (std::size_t i = 0; i < pages; ++i) {
    if (graph.has_document[i]) docs.push_back(i);
  }
  // With no documented page, every authority stays 0 and every out-set empty.
  if (docs.empty()) return out;
  const double n = static_cast<double>(docs.size());

  // Out-sets: `seen_by[t] == s + 1` marks t as already in the out-set of s, so duplicate
  // links cost one array lookup.
  std::vector<std::size_t> seen_by(pages, 0);
  // The mark is s + 1 so that the initial 0 means unmarked even for page 0; a link from a page to
  // itself is kept and counts as inbound.
  for (std::size_t s : docs) {
    if (s >= graph.targets.size()) continue;
    for (std::size_t t : graph.targets[s]) {
      if (t >= pages || !graph.has_document[t] || seen_by[t] == s + 1) continue;
      seen_by[t] = s + 1;
      out.out_sets[s].push_back(t);
      ++out.inbound_links[t];
    }
  }

  std::vector<double> rank(pages, 0.0);
  // Rank starts spread evenly over the documented pages, 1/n each.
  for (std::size_t s : docs) rank[s] = 1.0 / n;
  std::vector<double> next(pages, 0.0);
  const double teleport = 1.0 - kAuthorityDamping;
  for (int round = 0; round < kAuthorityRounds; ++round) {
    double dangling = 0.0;
    for (std::size_t s : docs) {
      // A page with no out-links would lose its rank, so its rank is summed and spread evenly over
      // all pages through the base.
      if (out.out_sets[s].empty()) dangling += rank[s];
    }
    // With 4 pages and no dangling page the base is teleport / 4 for each page; each linking page
    // then adds rank * damping split evenly across its out-set.
    const double base = dangling * kAuthorityDamping / n + teleport / n;
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t s : docs) next[s] = base;
    for (std::size_t s : docs) {
      const auto& members = out.out_sets[s];
      if (members.empty()) continue;
      const double share = rank[s] * kAuthorityDamping / static_cast<double>(members.size());
      for (std::size_t t : members) next[t] += share;
    }
    rank.swap(next);
  }

  double max = 0.0;
  for (std::size_t s : docs) max = std::max(max, rank[s]);
  // If even the highest rank is about zero, every authority stays 0 rather than dividing by it.
  if (max <= std::numeric_limits<double>::epsilon()) return out;
  for (std::size_t s : docs) {
    // The top page scales to 100; a page with half the top rank gets round(50.0) = 50.
    const double scaled = std::round(rank[s] / max * 100.0);
    out.authority[s] = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 100.0));
  }
  return out;
}

std::vector<std::size_t> select_top_authority_pages(const std::vector<bool>& has_document,
                                                    const InternalAuthority& authority) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < has_document.size() && i < authority.authority.size(); ++i) {
    if (has_document[i]) order.push_back(i);
  }
  // Ties in authority go to more inbound links; the stable sort keeps ascending page index on a
  // full tie.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (authority.authority[a] != authority.authority[b]) {
      return authority.authority[a] > authority.authority[b];
    }
    return authority.inbound_links[a] > authority.inbound_links[b];
  });
  if (order.size() > kTopAuthorityPages) order.resize(kTopAuthorityPages);
  return order;
}

std::vector<bool> linked_from_other_pages(const InternalAuthority& authority) {
  std::vector<bool> linked(authority.out_sets.size(), false);
  for (std::size_t s = 0; s < authority.out_sets.size(); ++s) {
    for (std::size_t t : authority.out_sets[s]) {
      // A page's link to itself does not count as being linked from another page.
      if (t != s && t < linked.size()) linked[t] = true;
    }
  }
  return linked;
}

}  // namespace palvin::audit
