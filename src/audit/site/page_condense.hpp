// Condensing crawled pages: right after a page's document is extracted, its scores,
// findings and the few document facts that site analysis and storage use are computed and
// the document itself is dropped.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "audit/site/site_analysis.hpp"
#include "audit/site/site_page.hpp"
#include "crawler/site.hpp"
#include "html/extract.hpp"

namespace palvin::audit {

// The facts of one page's document. The breakdown and the page rules' findings are filled
// when the fetch gave a status, a response time and a size; local rules apply when the run
// is local-applicable and the page is the site root or declares a LocalBusiness.
// Link targets are added to `links` and kept as their ids while the run's link budget
// lasts; links left out are counted in a note added to the document's extraction notes
// (and so to the page rules' finding on them).
DocumentFacts condense_document(html::ExtractedPage& document, const crawler::CrawledPage& page,
                                bool local_applicable, LinkTable& links);

// The record without its document, with the given document facts.
SitePage to_site_page(crawler::CrawledPage&& page, std::optional<DocumentFacts> facts);

// A record hook for the crawler (CrawlEnv::on_record): condenses each record as it joins
// the outcome and drops its document; `finish` pairs the outcome's records with their facts.
// The run's link addresses are counted in `links` (a run's table drawing on the budget the
// runs in flight share, or by default a table with a run budget of its own).
class PageCondenser {
 public:
  explicit PageCondenser(bool local_applicable, LinkTable links = LinkTable())
      : local_applicable_(local_applicable), links_(std::move(links)) {}
  void operator()(crawler::CrawledPage& page);
  SiteCrawl finish(crawler::CrawlOutcome&& outcome);

 private:
  bool local_applicable_;
  std::vector<std::optional<DocumentFacts>> facts_;
  LinkTable links_;
};

// Condenses a whole outcome whose records still hold their documents.
SiteCrawl condense_outcome(crawler::CrawlOutcome&& outcome, bool local_applicable);

}  // namespace palvin::audit
