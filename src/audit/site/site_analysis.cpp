// Site analysis of a finished crawl: keys, per-page results, authority, run scores,
// canonicals, duplicates, coverage, orphans, evidence and site findings.
#include "audit/site/site_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "audit/site/authority.hpp"
#include "audit/site/site_rules.hpp"
#include "crawler/crawl_url.hpp"
#include "url/site.hpp"

namespace palvin::audit {
namespace {

// Marks "no crawled page" in key lookups, the start page index and the link-to-page cache.
constexpr std::size_t kNoPage = std::numeric_limits<std::size_t>::max();

struct DigestHash {
  std::size_t operator()(const std::array<unsigned char, 32>& d) const {
    std::size_t h;
    // The first `sizeof(size_t)` bytes of the digest serve as the hash value.
    std::memcpy(&h, d.data(), sizeof h);  // SHA-256 bytes are already well mixed
    return h;
  }
};

// Groups of page indexes under a key, kept in the order their first page was met.
template <class Key, class Hash = std::hash<Key>>
class Grouping {
 public:
  // A key met for the first time gets the next group slot. Groups therefore keep the order of
  // their first page, and pages within a group keep the order they were added.
  void add(const Key& key, std::size_t page) {
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.push_back({key, {}});
    groups_[it->second].second.push_back(page);
  }
  // Only groups with two or more pages count as duplicates.
  std::uint32_t duplicate_groups() const {
    std::uint32_t n = 0;
    for (const auto& g : groups_) n += g.second.size() >= 2 ? 1 : 0;
    return n;
  }
  const std::vector<std::pair<Key, std::vector<std::size_t>>>& groups() const { return groups_; }

 private:
  std::unordered_map<Key, std::size_t, Hash> index_;
  std::vector<std::pair<Key, std::vector<std::size_t>>> groups_;
};

std::string url_text(const SitePage& p) { return std::string(p.page_url().href()); }

std::vector<std::string> url_texts(const std::vector<SitePage>& pages, const std::vector<std::size_t>& idx) {
  std::vector<std::string> out;
  out.reserve(idx.size());
  for (std::size_t i : idx) out.push_back(url_text(pages[i]));
  return out;
}

// Groups of a single page are skipped. The key is shown only for string keys and only when
// `show_key` is set. Digest groups carry only their URLs.
template <class Key, class Hash>
std::vector<DuplicateGroup> duplicate_groups(const Grouping<Key, Hash>& g, const std::vector<SitePage>& pages,
                                             bool show_key) {
  std::vector<DuplicateGroup> out;
  for (const auto& [key, members] : g.groups()) {
    if (members.size() < 2) continue;
    DuplicateGroup d;
    if constexpr (std::is_same_v<Key, std::string>) {
      if (show_key) d.key = key;
    }
    d.urls = url_texts(pages, members);
    out.push_back(std::move(d));
  }
  return out;
}

// Counts above the 32-bit range saturate at UINT32_MAX instead of wrapping.
std::uint32_t count32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The URL text of a page when it is an orphan: it has a document, is not the start page,
// and no page other than itself links to it.
std::optional<std::string> orphan_candidate_url(std::size_t index, const SitePage& page, std::size_t start_page,
                                                const std::vector<bool>& linked_from_others) {
  if (!page.document || index == start_page || linked_from_others[index]) return std::nullopt;
  return url_text(page);
}

// The crawl key of every page; the map keeps the first page of each key.
struct PageKeys {
  std::vector<std::optional<std::string>> keys;
  std::unordered_map<std::string, std::size_t> first;

  // Returns the index of the first record holding the key, or kNoPage when no record has it.
  std::size_t lookup(const std::string& key) const {
    auto it = first.find(key);
    return it == first.end() ? kNoPage : it->second;
  }
  // A record that holds the same page as an earlier record (a redirect onto a page that was
  // also crawled directly) takes no second part in the duplicate groups and the orphans.
  bool repeats_earlier_record(std::size_t i) const { return keys[i] && lookup(*keys[i]) != i; }
};

// A page whose URL does not normalise gets no key. `try_emplace` never overwrites, so `first`
// keeps the lowest index for each key.
PageKeys page_keys(const std::vector<SitePage>& pages, const url::Url& start_url) {
  PageKeys k;
  k.keys.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    k.keys[i] = crawl_url_key(pages[i].page_url(), start_url);
    if (k.keys[i]) k.first.try_emplace(*k.keys[i], i);
  }
  return k;
}

// Per-page breakdowns and findings into `out`; returns which pages are indexable.
std::vector<bool> collect_page_results(const std::vector<SitePage>& pages, bool local_applicable,
                                       SiteAnalysis& out) {
  // `findings` and `breakdowns` are indexed like `pages`. `indexable` stays false for every page
  // without analysed results.
  const std::size_t count = pages.size();
  out.findings.resize(count);
  out.breakdowns.resize(count);
  std::vector<bool> indexable(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const SitePage& p = pages[i];
    if (p.analysed()) {
      PageBreakdown b = *p.document->breakdown;
      // Outside local-applicable runs, the three local parts are cleared. Per-page breakdowns then
      // carry no local scores.
      if (!local_applicable) b.local_nap = b.local_schema = b.local_relevance = std::nullopt;
      out.breakdowns[i] = b;
      out.findings[i] = p.document->findings;
      indexable[i] = p.document->indexable;
    } else {
      // A page without analysed results gets only the fetch-failed finding.
      out.findings[i].push_back(page_fetch_failed_finding(p.fetch_error, p.requested_url.href()));
    }
  }
  return indexable;
}

// The internal link graph over the pages with a document.
AuthorityGraph authority_graph(const SiteCrawl& crawl, const url::Url& start_url, const PageKeys& keys) {
  const std::vector<SitePage>& pages = crawl.pages;
  const std::size_t count = pages.size();
  AuthorityGraph graph;
  graph.has_document.resize(count);
  graph.targets.resize(count);
  // The crawled page each link target leads to, found once per distinct target.
  constexpr std::size_t kNotLookedUp = kNoPage - 1;
  std::vector<std::size_t> page_of_link(crawl.links.size(), kNotLookedUp);
  for (std::size_t i = 0; i < count; ++i) {
    if (!pages[i].document) continue;
    graph.has_document[i] = true;
    for (const LinkId link : pages[i].document->internal_links) {
      // A reference into the cache lets the first page to meet a link fill it for every later
      // page. For example, a menu link on 500 pages is normalised and looked up once.
      std::size_t& t = page_of_link[link];
      if (t == kNotLookedUp) {
        const auto key = crawl_url_key(crawl.links.url(link), start_url);
        t = key ? keys.lookup(*key) : kNoPage;
      }
      // Repeats are kept, and a target is always the first record of its key. Links to uncrawled
      // or unnormalisable URLs are dropped.
      if (t != kNoPage) graph.targets[i].push_back(t);
    }
  }
  return graph;
}

// Only pages with a breakdown take part in the unpenalised run scores.
Scores unpenalised_run_scores(const SiteAnalysis& out, const ScoringWeights& weights, bool local_applicable) {
  std::vector<const PageBreakdown*> scored;
  for (const auto& b : out.breakdowns) {
    if (b) scored.push_back(&*b);
  }
  return run_scores(scored, weights, local_applicable);
}

struct CanonicalTally {
  std::size_t documents = 0;
  std::size_t declaring = 0;
  std::vector<std::size_t> conflicts;
};

// Canonical declarations, clusters and conflicts.
CanonicalTally tally_canonicals(const std::vector<SitePage>& pages, const url::Url& start_url,
                                const PageKeys& keys, RunEvidence& ev) {
  // A conflict is any one of three cases: a declared canonical that did not resolve, a canonical
  // on another site, or a canonical whose crawled target answered with a status above 399.
  CanonicalTally t;
  std::unordered_map<std::string, std::size_t> cluster_sizes;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].document) continue;
    const DocumentFacts& d = *pages[i].document;
    ++t.documents;
    if (d.declares_canonical) ++t.declaring;
    if (!d.canonical) {
      if (d.declares_canonical) t.conflicts.push_back(i);
      continue;
    }
    if (!url::same_site(*d.canonical, start_url)) {
      t.conflicts.push_back(i);
      continue;
    }
    auto key = crawl_url_key(*d.canonical, start_url);
    if (!key) continue;
    ++cluster_sizes[*key];
    const std::size_t target = keys.lookup(*key);
    // A target without a status counts as 0, so it is not a conflict.
    if (target != kNoPage && pages[target].status.value_or(0) > 399) t.conflicts.push_back(i);
  }
  // A cluster is a canonical key named by at least two pages. A page that points at itself adds
  // one to its own key.
  ev.canonical_clusters = count32(
      std::count_if(cluster_sizes.begin(), cluster_sizes.end(), [](const auto& kv) { return kv.second >= 2; }));
  ev.canonical_conflicts = count32(t.conflicts.size());
  return t;
}

struct Duplicates {
  Grouping<std::string> titles;
  Grouping<std::array<unsigned char, 32>, DigestHash> contents;
};

// Duplicate titles and duplicate content among indexable pages.
Duplicates group_duplicates(const std::vector<SitePage>& pages, const std::vector<bool>& indexable,
                            const PageKeys& keys, RunEvidence& ev) {
  Duplicates dup;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // An indexable page always has a document, so the dereference below holds. Later records of an
    // already-seen page are skipped, so a redirect does not form a duplicate group by itself.
    if (!indexable[i] || keys.repeats_earlier_record(i)) continue;
    const DocumentFacts& d = *pages[i].document;
    if (d.title_key) dup.titles.add(*d.title_key, i);
    if (d.content_digest) dup.contents.add(*d.content_digest, i);
  }
  ev.duplicate_title_groups = dup.titles.duplicate_groups();
  ev.duplicate_content_groups = dup.contents.duplicate_groups();
  return dup;
}

// Sitemap and canonical coverage.
void measure_coverage(const SiteCrawl& crawl, const std::vector<bool>& indexable, const PageKeys& keys,
                      const CanonicalTally& canonicals, RunEvidence& ev, SiteRuleLists& lists) {
  std::size_t indexable_pages = 0;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < crawl.pages.size(); ++i) {
    if (!indexable[i]) continue;
    ++indexable_pages;
    // A page is covered when its crawl key is among the sitemap URLs. Uncovered pages are listed
    // only up to kSiteUrlListCap, while the percentage still counts them all.
    if (keys.keys[i] && crawl.sitemap_urls.count(*keys.keys[i])) {
      ++covered;
    } else if (lists.sitemap_gap_urls.size() < kSiteUrlListCap) {
      lists.sitemap_gap_urls.push_back(url_text(crawl.pages[i]));
    }
  }
  ev.indexable_pages = count32(indexable_pages);
  ev.sitemap_coverage_percent = percent_of(covered, indexable_pages);
  ev.canonical_coverage_percent = percent_of(canonicals.declaring, canonicals.documents);
}

// The start page's index (kNoPage when it was not crawled).
std::size_t start_page_index(const url::Url& start_url, const PageKeys& keys) {
  // The start URL is keyed the same way as the pages, so the lookup finds the first record of the
  // start page.
  if (auto start_key = crawl_url_key(start_url, start_url)) return keys.lookup(*start_key);
  return kNoPage;
}

// Pages no other page links to.
void find_orphans(const std::vector<SitePage>& pages, std::size_t start_page, const PageKeys& keys,
                  const InternalAuthority& authority, RunEvidence& ev, SiteRuleLists& lists) {
  // The result is built from out-sets, which hold only first records and document pages. A page
  // linked only from itself still counts as an orphan.
  const std::vector<bool> linked = linked_from_other_pages(authority);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Links reach the first record of a page; a later record of the same page is judged
    // through that one and not reported again.
    if (keys.repeats_earlier_record(i)) continue;
    if (auto orphan = orphan_candidate_url(i, pages[i], start_page, linked)) {
      lists.orphan_urls.push_back(std::move(*orphan));
    }
  }
  ev.orphan_pages = count32(lists.orphan_urls.size());
}

// The remaining evidence: counts, response times, depth, sitemap facts, top pages.
void fill_remaining_evidence(std::int64_t run_id, const SiteCrawl& crawl, std::size_t documents,
                             const AuthorityGraph& graph, const InternalAuthority& authority, RunEvidence& ev) {
  const std::vector<SitePage>& pages = crawl.pages;
  const std::size_t count = pages.size();
  ev.run_id = run_id;
  ev.pages_crawled = count32(count);
  // Pages failed are the pages without a document, since `documents` counts the pages that have
  // one.
  ev.pages_failed = count32(count - documents);
  std::uint64_t response_sum = 0;
  std::uint64_t responses = 0;
  for (const SitePage& p : pages) {
    if (p.document && p.document->client_render) ++ev.client_render_risk_pages;
    if (p.response_ms) {
      response_sum += *p.response_ms;
      ++responses;
    }
    ev.max_depth = std::max(ev.max_depth, p.depth);
  }
  // The average uses integer division and is 0 when no page has a response time. For example, 100,
  // 150 and 201 ms give 150.
  ev.average_response_ms = responses == 0 ? 0 : response_sum / responses;
  ev.sitemap_urls = count32(crawl.sitemap_urls.size());
  ev.sitemap_found = crawl.sitemap_found;
  ev.sitemap_robots_declared = crawl.sitemap_robots_declared;
  ev.sitemap_limited = crawl.sitemap_limited;
  ev.crawl_budget_reached = crawl.crawl_budget_reached;
  // Lists up to five pages, ordered by authority, then inbound links, then crawl order.
  for (std::size_t i : select_top_authority_pages(graph.has_document, authority)) {
    ev.top_authority_pages.push_back(
        {url_text(pages[i]), authority.authority[i], authority.inbound_links[i], pages[i].depth});
  }
}

// Site findings on the start page, else on the first page.
void add_site_findings(const std::vector<SitePage>& pages, std::size_t start_page, const CanonicalTally& canonicals,
                       const Duplicates& dup, SiteRuleLists& lists, SiteAnalysis& out) {
  // With no pages there is nowhere to attach site findings. Otherwise they go to the start page,
  // or to page 0 when the start page was not crawled.
  if (pages.empty()) return;
  lists.conflict_urls = url_texts(pages, canonicals.conflicts);
  lists.title_groups = duplicate_groups(dup.titles, pages, true);
  lists.content_groups = duplicate_groups(dup.contents, pages, false);
  auto site = site_findings(out.evidence, lists);
  auto& target = out.findings[start_page == kNoPage ? 0 : start_page];
  target.insert(target.end(), std::make_move_iterator(site.begin()), std::make_move_iterator(site.end()));
}

}  // namespace

// No key is returned when crawler normalisation rejects the URL.
std::optional<std::string> crawl_url_key(const url::Url& url, const url::Url& start_url) {
  auto normal = crawler::normalize_crawl_url(url, start_url);
  if (!normal) return std::nullopt;
  return std::string(normal->href());
}

// The result is rounded to the nearest whole percent and clamped to 0..100. For example, 1 of 3
// gives 33 and 2 of 3 gives 67. A zero whole gives 0.
std::uint8_t percent_of(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  const double p = std::round(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
  return static_cast<std::uint8_t>(std::clamp(p, 0.0, 100.0));
}

// With no scored pages, every pillar passed to overall_score is 0.
Scores run_scores(const std::vector<const PageBreakdown*>& bs, const ScoringWeights& w, bool local_applicable) {
  if (bs.empty()) return overall_score(0, local_applicable, 0, 0, 0);
  const float n = static_cast<float>(bs.size());
  auto mean = [&](std::uint8_t PageBreakdown::*field) {
    float sum = 0.0f;
    for (const auto* b : bs) sum += static_cast<float>(b->*field);
    return sum / n;
  };
  // Each local part takes the best page, not a mean. A part that no page has scores 50.
  auto greatest = [&](std::optional<std::uint8_t> PageBreakdown::*field) {
    std::optional<std::uint8_t> best;
    for (const auto* b : bs) {
      if ((b->*field) && (!best || *(b->*field) > *best)) best = b->*field;
    }
    return best ? static_cast<float>(*best) : 50.0f;
  };
  // Each AEO part is averaged over only the pages that have it, and scores 50 when none do. For
  // example, part scores 80 and 60 on two of five pages give 70.
  auto present_mean = [&](std::optional<std::uint8_t> PageBreakdown::*field) {
    float sum = 0.0f;
    std::size_t count = 0;
    for (const auto* b : bs) {
      if (b->*field) {
        sum += static_cast<float>(*(b->*field));
        ++count;
      }
    }
    return count == 0 ? 50.0f : sum / static_cast<float>(count);
  };
  const float seo = mean(&PageBreakdown::seo_technical) * w.seo_technical +
                    mean(&PageBreakdown::seo_on_page) * w.seo_on_page +
                    mean(&PageBreakdown::seo_content) * w.seo_content;
  const float local = greatest(&PageBreakdown::local_nap) * w.local_nap +
                      greatest(&PageBreakdown::local_schema) * w.local_schema +
                      greatest(&PageBreakdown::local_relevance) * w.local_relevance;
  // The generative pillar is the unweighted mean of its three per-page means.
  const float generative = (mean(&PageBreakdown::generative_extractability) +
                            mean(&PageBreakdown::generative_entity_clarity) +
                            mean(&PageBreakdown::generative_source_quality)) /
                           3.0f;
  const float aeo = present_mean(&PageBreakdown::aeo_schema) * w.aeo_schema +
                    present_mean(&PageBreakdown::aeo_answer_patterns) * w.aeo_answer_patterns +
                    present_mean(&PageBreakdown::aeo_entity_coverage) * w.aeo_entity_coverage;
  return overall_score(clamp_pillar(seo), local_applicable, clamp_pillar(local), clamp_pillar(generative),
                       clamp_pillar(aeo));
}

Scores apply_duplicate_penalty(const Scores& s, bool local_applicable, std::uint32_t title_groups,
                               std::uint32_t content_groups) {
  // Each duplicate title group and each duplicate content group adds its fixed penalty, and the
  // total is capped at kMaxDuplicatePenalty.
  const std::uint64_t raw = kTitleGroupPenalty * title_groups + kContentGroupPenalty * content_groups;
  const std::uint64_t penalty = std::min(kMaxDuplicatePenalty, raw);
  // Only the SEO pillar is reduced, and it floors at 0 instead of wrapping. The other pillars pass
  // through unchanged, with an absent local or generative value passed as 0.
  const std::uint8_t seo = s.seo > penalty ? static_cast<std::uint8_t>(s.seo - penalty) : 0;
  return overall_score(seo, local_applicable, s.local.value_or(0), s.generative.value_or(0), s.aeo);
}

const std::optional<url::Url>& page_canonical_url(const SitePage& page) {
  // A static empty optional lets pages without a document return a reference that stays valid.
  static const std::optional<url::Url> kNone;
  return page.document ? page.document->canonical : kNone;
}

bool page_is_indexable(const SitePage& page) { return page.document && page.document->indexable; }

PageLinkCounts page_link_counts(const SitePage& page) {
  if (!page.document) return {};
  const DocumentFacts& d = *page.document;
  // The first two counts cover every extracted link. The last two are the distinct stored ids plus
  // those the link budget left out.
  return {d.internal_link_count, d.external_link_count, d.internal_links.size() + d.internal_links_left_out,
          d.external_links.size() + d.external_links_left_out};
}

SiteAnalysis analyze_site(std::int64_t run_id, const url::Url& start_url, const SiteCrawl& crawl,
                          const ScoringWeights& weights, bool local_applicable) {
  const std::vector<SitePage>& pages = crawl.pages;
  SiteAnalysis out;
  RunEvidence& ev = out.evidence;
  SiteRuleLists lists;

  // The keys come first because the graph, canonicals, duplicates, coverage and orphans all look
  // pages up through them.
  const PageKeys keys = page_keys(pages, start_url);
  const std::vector<bool> indexable = collect_page_results(pages, local_applicable, out);
  const AuthorityGraph graph = authority_graph(crawl, start_url, keys);
  const InternalAuthority authority = compute_internal_authority(graph);
  out.authority = authority.authority;
  // The run scores are taken before the duplicate groups are counted. The penalty is applied
  // afterwards from the evidence that group_duplicates fills.
  const Scores unpenalised = unpenalised_run_scores(out, weights, local_applicable);
  const CanonicalTally canonicals = tally_canonicals(pages, start_url, keys, ev);
  const Duplicates dup = group_duplicates(pages, indexable, keys, ev);
  out.scores = apply_duplicate_penalty(unpenalised, local_applicable, ev.duplicate_title_groups,
                                       ev.duplicate_content_groups);
  measure_coverage(crawl, indexable, keys, canonicals, ev, lists);
  const std::size_t start_page = start_page_index(start_url, keys);
  find_orphans(pages, start_page, keys, authority, ev, lists);
  fill_remaining_evidence(run_id, crawl, canonicals.documents, graph, authority, ev);
  // This step runs last because site_findings reads the evidence and lists that every earlier step
  // filled.
  add_site_findings(pages, start_page, canonicals, dup, lists, out);
  return out;
}

}  // namespace palvin::audit
