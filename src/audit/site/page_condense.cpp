// From a crawled page with its extracted document to the condensed site page.
#include "audit/site/page_condense.hpp"

#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "audit/site/content_digest.hpp"
#include "audit/page/page_checks.hpp"
#include "audit/page/page_facts.hpp"
#include "audit/page/page_rules.hpp"
#include "audit/page/scoring.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"

namespace palvin::audit {
namespace {

// The lowered raw JSON-LD text is searched for the substring, so "localbusiness" appearing
// anywhere in any block matches.
bool declares_local_business(const html::ExtractedPage& doc) {
  for (const auto& block : doc.json_ld) {
    if (ascii_lowercase(block).find("localbusiness") != std::string::npos) return true;
  }
  return false;
}

// The links of one page as the run stores them: each address text once per page (a later
// type does not store an address an earlier one did), within the run's link budget.
class PageLinks {
 public:
  explicit PageLinks(LinkTable& links) : links_(links) {}

  // The ids of the distinct targets kept, in first-seen order; `left_out` gets how many
  // distinct targets did not fit the budget.
  std::vector<LinkId> keep(const std::vector<url::Url>& urls, std::uint64_t& left_out) {
    // `skipped_` adds up over every `keep` call for this page, so this call's count is the
    // difference from its value at entry.
    const std::uint64_t skipped_before = skipped_;
    std::vector<LinkId> ids;
    // `seen` removes repeats within one list. `stored_` spans all lists of the page, so an address
    // already stored for internal links costs nothing again when it is also an external or entity
    // link.
    std::unordered_set<std::string_view> seen;
    for (const url::Url& u : urls) {
      const std::string_view text = u.href();
      if (!seen.insert(text).second) continue;
      if (!stored_.insert(text).second) {
        // Stored under an earlier type already: costs nothing more.
        if (auto id = links_.find(text)) ids.push_back(*id);
        continue;
      }
      // When the budget refuses, the text is removed from `stored_` again. That way a later list
      // of the same page does not find it as already stored, and tries the budget itself. Each
      // refused distinct address is counted once per list.
      if (!links_.reserve(text.size())) {
        stored_.erase(text);
        ++skipped_;
        continue;
      }
      ids.push_back(links_.intern(u));
    }
    left_out = skipped_ - skipped_before;
    return ids;
  }

  std::uint64_t skipped() const { return skipped_; }

 private:
  LinkTable& links_;
  std::unordered_set<std::string_view> stored_;
  std::uint64_t skipped_ = 0;
};

}  // namespace

DocumentFacts condense_document(html::ExtractedPage& doc, const crawler::CrawledPage& page,
                                bool local_applicable, LinkTable& links) {
  // The page is judged at its final address after redirects, or at the requested one when no
  // redirect happened.
  const url::Url& page_url = page.final_url ? *page.final_url : page.requested_url;
  DocumentFacts d;
  if (doc.title) d.title_key = title_group_key(*doc.title);
  if (auto digest = content_group_digest(doc.body_text)) d.content_digest = digest->sha256;
  d.declares_canonical = declared_canonical(doc, page.link).has_value();
  d.canonical = resolve_canonical(doc, page.link, page_url);
  d.indexable = is_page_indexable(doc, page.x_robots_tag, page.status.value_or(0));

  // These counts are taken from every extracted link, repeats included, before any deduplication
  // or budget. page_link_counts reports them beside the stored counts.
  d.internal_link_count = doc.internal_links.size();
  d.external_link_count = doc.external_links.size();
  const std::vector<url::Url> entities = html::collect_jsonld_urls(doc.json_ld);
  PageLinks kept(links);
  std::uint64_t entities_left_out = 0;
  d.internal_links = kept.keep(doc.internal_links, d.internal_links_left_out);
  d.external_links = kept.keep(doc.external_links, d.external_links_left_out);
  // No field keeps the entity links' left-out count. It enters the note only through the page
  // total `kept.skipped()`.
  d.entity_links = kept.keep(entities, entities_left_out);
  // The note carries the total left out over all three lists. Because it is added before the page
  // rules run, the findings can report it.
  if (kept.skipped() > 0) {
    doc.extraction_notes.push_back(fmt::format(fmt::runtime(kLinkStorageNoteFormat), kept.skipped()));
  }

  const PageFacts facts = derive_page_facts(doc);
  d.client_render = client_render_suspected(doc, facts.words);
  // Without a status, a response time and an HTML size, the breakdown and findings stay empty. The
  // page then holds only the document facts above.
  if (page.status && page.response_ms && page.html_bytes) {
    PageSignals signals{page.content_type,
                        page.x_robots_tag,
                        *page.response_ms,
                        *page.html_bytes,
                        doc,
                        *page.status,
                        page_url.scheme() == "https",
                        page.requested_url.href() != page_url.href()};
    d.breakdown = compute_score_breakdown(signals, facts);
    // Local rules run only when the run is local-applicable and the page is either the root path
    // or mentions LocalBusiness in its JSON-LD.
    const bool local_rules = local_applicable && (page_url.pathname() == "/" || declares_local_business(doc));
    d.findings = analyze_page(doc, facts, *page.status, page_url, page.requested_url, *page.html_bytes,
                              *page.response_ms, page.content_type, page.link, page.x_robots_tag, local_rules);
  }
  return d;
}

SitePage to_site_page(crawler::CrawledPage&& page, std::optional<DocumentFacts> facts) {
  // The record is moved from field by field, so it must not be used after this call.
  SitePage p{std::move(page.requested_url)};
  p.final_url = std::move(page.final_url);
  p.status = page.status;
  p.response_ms = page.response_ms;
  p.html_bytes = page.html_bytes;
  p.content_type = std::move(page.content_type);
  p.x_robots_tag = std::move(page.x_robots_tag);
  p.link = std::move(page.link);
  p.fetch_error = std::move(page.fetch_error);
  p.depth = page.depth;
  p.in_sitemap = page.in_sitemap;
  p.document = std::move(facts);
  return p;
}

// One entry is pushed per record, in the order records arrive. `finish` pairs `facts_[i]` with
// `outcome.pages[i]` on that basis. Resetting the document frees the extracted page once its facts
// are kept.
void PageCondenser::operator()(crawler::CrawledPage& page) {
  if (page.document) {
    facts_.push_back(condense_document(*page.document, page, local_applicable_, links_));
    page.document.reset();
  } else {
    facts_.push_back(std::nullopt);
  }
}

SiteCrawl PageCondenser::finish(crawler::CrawlOutcome&& outcome) {
  // A count mismatch would pair facts with the wrong pages, so the process aborts instead of
  // continuing.
  if (facts_.size() != outcome.pages.size()) {
    // Every record passes the hook exactly once; anything else is a broken invariant.
    PALVIN_LOG_ERROR("palvin_audit_lib::audit::site", "condensed {} of {} crawl records", facts_.size(),
                     outcome.pages.size());
    std::abort();
  }
  SiteCrawl crawl;
  crawl.pages.reserve(outcome.pages.size());
  for (std::size_t i = 0; i < outcome.pages.size(); ++i) {
    crawl.pages.push_back(to_site_page(std::move(outcome.pages[i]), std::move(facts_[i])));
  }
  facts_.clear();
  outcome.pages.clear();
  // The moved-from table is replaced by one with a zero budget. Any later `reserve` on it fails,
  // and no shared bytes stay held.
  crawl.links = std::move(links_);
  links_ = LinkTable(0);  // the run's links went with the crawl
  crawl.sitemap_urls = std::move(outcome.sitemap_urls);
  crawl.sitemap_found = outcome.sitemap_found;
  crawl.sitemap_robots_declared = outcome.sitemap_robots_declared;
  crawl.sitemap_limited = outcome.sitemap_limited;
  crawl.crawl_budget_reached = outcome.crawl_budget_reached;
  return crawl;
}

// Records are condensed in outcome order, the same order the crawler hook would have used.
SiteCrawl condense_outcome(crawler::CrawlOutcome&& outcome, bool local_applicable) {
  PageCondenser condenser(local_applicable);
  for (auto& page : outcome.pages) condenser(page);
  return condenser.finish(std::move(outcome));
}

}  // namespace palvin::audit
