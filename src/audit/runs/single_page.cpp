// Single-page audit: fetch, refusal of pages that cannot be audited, analysis and storage.
#include "audit/runs/single_page.hpp"

#include <set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "audit/page/finding.hpp"
#include "audit/runs/finding_store.hpp"
#include "audit/page/page_checks.hpp"
#include "audit/page/page_facts.hpp"
#include "audit/page/page_rules.hpp"
#include "audit/runs/page_scores_store.hpp"
#include "audit/runs/run_record.hpp"
#include "audit/runs/run_status_ops.hpp"
#include "audit/page/scoring.hpp"
#include "core/text.hpp"
#include "crawler/crawl_env.hpp"
#include "db/statuses.hpp"
#include "settings/settings.hpp"
#include "html/extract.hpp"
#include "html/page_parse.hpp"
#include "url/site.hpp"

namespace palvin::audit {
namespace single_page {

// An absent header counts as HTML. Parameters after ';' are dropped and whitespace is trimmed
// before a case-insensitive match, so "Text/HTML; charset=utf-8" passes and "text/plain" does not.
bool is_html_content_type(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  std::string_view media = *content_type;
  media = media.substr(0, media.find(';'));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!media.empty() && blank(media.front())) media.remove_prefix(1);
  while (!media.empty() && blank(media.back())) media.remove_suffix(1);
  return ascii_iequals(media, "text/html") || ascii_iequals(media, "application/xhtml+xml");
}

// A Timeout uses its own text when it has one and the fixed 30-second message otherwise; a Status
// message shows only the code.
std::string fetch_error_message(const net::FetchError& error) {
  switch (error.kind) {
    case net::FetchError::Kind::Timeout:
      return error.text.empty() ? "The website did not respond within 30 seconds." : error.text;
    case net::FetchError::Kind::Tls: return "TLS error: " + error.text;
    case net::FetchError::Kind::Status: return fmt::format("HTTP request failed with status {}.", error.status);
    case net::FetchError::Kind::Network: return "Network error: " + error.text;
  }
  // Reached only for a kind that none of the cases above covers.
  return "Network error: " + error.text;
}

// The status is checked first, so a 404 HTML page reports its status and a 200 image/png reports
// its type; an absent type passes as HTML.
std::optional<std::string> refusal_message(std::uint16_t status, const std::optional<std::string>& content_type) {
  if (status >= 400) return fmt::format("HTTP request failed with status {}.", status);
  if (!is_html_content_type(content_type)) {
    return fmt::format("The URL returned {}, not an HTML document.", content_type.value_or(""));
  }
  return std::nullopt;
}

// Evidence for a run of one page: one page crawled at depth 0, each count 0 or 1 from that page's
// facts, canonical coverage 100 or 0, and the page as the only authority page, with score 100.
RunEvidence one_page_evidence(const EvidenceFacts& f) {
  RunEvidence e;
  e.run_id = f.run_id;
  e.pages_crawled = 1;
  e.pages_failed = 0;
  e.indexable_pages = f.indexable ? 1 : 0;
  e.max_depth = 0;
  e.average_response_ms = f.response_ms;
  e.canonical_coverage_percent = f.canonical_resolved ? 100 : 0;
  // A conflict counts only when a canonical resolved and points to another site.
  e.canonical_conflicts = f.canonical_resolved && f.canonical_other_site ? 1 : 0;
  e.client_render_risk_pages = f.client_render ? 1 : 0;
  e.top_authority_pages.push_back(AuthorityPage{f.final_url, 100, 0, 0});
  return e;
}

}  // namespace single_page

namespace {

// The row stored for an answer that cannot be audited.
struct FailedPageRow {
  std::string url;
  std::string requested_url;
  // Left empty on fence and fetch failures, where no answer exists; fail_page fills it from the
  // answer.
  std::optional<std::int64_t> status_code;
  std::string fetch_error;
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::optional<std::int64_t> response_ms;
  std::optional<std::int64_t> html_bytes;
};

// The failed page is stored at depth 0, outside the sitemap and not indexable, in its own
// transaction.
Status store_failed_page(db::DbState& db, std::int64_t run_id, const FailedPageRow& row) {
  auto guard = db.lock();
  PALVIN_TRY(auto tx, db::Transaction::begin(guard.conn()));
  PALVIN_TRY(auto stmt, guard->prepare(
                            "INSERT INTO pages (run_id, url, requested_url, status_code, fetch_error, content_type, "
                            "x_robots_tag, depth, response_ms, html_bytes, in_sitemap, indexable) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, 0, 0)"));
  stmt.bind(1, run_id)
      .bind(2, row.url)
      .bind(3, row.requested_url)
      .bind(4, row.status_code)
      .bind(5, row.fetch_error)
      .bind(6, row.content_type)
      .bind(7, row.x_robots_tag)
      .bind(8, row.response_ms)
      .bind(9, row.html_bytes);
  PALVIN_TRY_STATUS(stmt.run());
  return tx.commit();
}

std::int64_t as_i64(std::uint64_t v) {
  // Values above INT64_MAX are clamped to INT64_MAX instead of wrapping to a negative number when
  // bound.
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// Distinct URL texts in first-seen order.
std::vector<std::string> distinct_texts(const std::vector<url::Url>& urls) {
  // The first occurrence wins and keeps its place: hrefs a, b, a give [a, b].
  std::set<std::string_view> seen;
  std::vector<std::string> out;
  for (const auto& u : urls) {
    if (seen.insert(u.href()).second) out.emplace_back(u.href());
  }
  return out;
}

// Everything the storage step writes for an audited page.
struct AuditedPage {
  // fetched is a reference, so the FetchedPage must outlive this object; in run_single_page_audit
  // both live in the same scope.
  explicit AuditedPage(const net::FetchedPage& f) : fetched(f) {}

  const net::FetchedPage& fetched;
  std::optional<std::string> canonical;
  bool indexable = false;
  std::uint32_t internal_links = 0;
  std::uint32_t external_links = 0;
  std::vector<std::string> internal_distinct;
  std::vector<std::string> external_distinct;
  std::vector<std::string> entity_distinct;
  Scores scores;
  PageBreakdown breakdown;
  std::vector<Finding> findings;
  std::string evidence_json;
};

// Sizes above UINT32_MAX are clamped to UINT32_MAX.
std::uint32_t count_u32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

// One transaction writes, in this order, the page row, its scores keyed by the new rowid, the
// distinct links, the findings, the run's final status and scores, and the evidence summary. Any
// failing step returns before the commit, so the run's final update is never committed without its
// page row.
Status store_audited_page(db::DbState& db, std::int64_t run_id, const AuditedPage& a) {
  auto guard = db.lock();
  db::Connection& conn = guard.conn();
  PALVIN_TRY(auto tx, db::Transaction::begin(conn));
  {
    PALVIN_TRY(auto stmt, conn.prepare(
                              "INSERT INTO pages (run_id, url, requested_url, canonical_url, content_type, "
                              "x_robots_tag, status_code, depth, response_ms, html_bytes, in_sitemap, indexable, "
                              "internal_authority, internal_links, external_links, unique_internal_links, "
                              "unique_external_links) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, 0, ?10, 100, ?11, ?12, ?13, ?14)"));
    stmt.bind(1, run_id)
        .bind(2, a.fetched.final_url.href())
        .bind(3, a.fetched.requested_url.href())
        .bind(4, a.canonical)
        .bind(5, a.fetched.content_type)
        .bind(6, a.fetched.x_robots_tag)
        .bind(7, static_cast<std::int64_t>(a.fetched.status))
        .bind(8, as_i64(a.fetched.response_ms))
        .bind(9, as_i64(a.fetched.html_bytes))
        .bind(10, a.indexable)
        .bind(11, a.internal_links)
        .bind(12, a.external_links)
        .bind(13, count_u32(a.internal_distinct.size()))
        .bind(14, count_u32(a.external_distinct.size()));
    PALVIN_TRY_STATUS(stmt.run());
  }
  // Read right after the page insert: the later inserts into other tables would change it.
  const std::int64_t page_id = conn.last_insert_rowid();
  PALVIN_TRY_STATUS(insert_page_scores(guard, page_id, a.scores, a.breakdown));
  {
    // OR IGNORE skips a row that a uniqueness rule on page_links refuses, instead of failing the
    // whole transaction.
    PALVIN_TRY(auto stmt, conn.prepare("INSERT OR IGNORE INTO page_links (run_id, page_id, to_url, link_type) "
                                       "VALUES (?1, ?2, ?3, ?4)"));
    auto insert_links = [&](const std::vector<std::string>& urls, std::string_view type) -> Status {
      for (const auto& u : urls) {
        stmt.reset();
        stmt.bind(1, run_id).bind(2, page_id).bind(3, u).bind(4, type);
        PALVIN_TRY_STATUS(stmt.run());
      }
      return {};
    };
    PALVIN_TRY_STATUS(insert_links(a.internal_distinct, "internal"));
    PALVIN_TRY_STATUS(insert_links(a.external_distinct, "external"));
    PALVIN_TRY_STATUS(insert_links(a.entity_distinct, "entity"));
  }
  {
    PALVIN_TRY(auto stmt, conn.prepare(kInsertFindingSql));
    for (const auto& f : a.findings) {
      stmt.reset();
      bind_finding(stmt, run_id, page_id, f);
      PALVIN_TRY_STATUS(stmt.run());
    }
  }
  {
    // An absent local or generative score stays absent when bound.
    auto opt_score = [](const std::optional<std::uint8_t>& v) -> std::optional<std::int64_t> {
      if (!v) return std::nullopt;
      return *v;
    };
    // Guarded by the not-ended condition: a run cancelled after the last check keeps its cancelled
    // status, while the page, link and finding rows above are still committed.
    PALVIN_TRY(auto stmt, conn.prepare("UPDATE runs SET status = 'done', completed_at = datetime('now'), "
                                       "score_seo = ?1, score_geo = ?2, score_generative = ?3, score_aeo = ?4, "
                                       "score_overall = ?5 WHERE id = ?6 AND " +
                                       db::run_not_ended_condition()));
    stmt.bind(1, static_cast<std::int64_t>(a.scores.seo))
        .bind(2, opt_score(a.scores.local))
        .bind(3, opt_score(a.scores.generative))
        .bind(4, static_cast<std::int64_t>(a.scores.aeo))
        .bind(5, static_cast<std::int64_t>(a.scores.overall))
        .bind(6, run_id);
    PALVIN_TRY_STATUS(stmt.run());
  }
  {
    // OR REPLACE replaces an existing row that conflicts, such as an earlier summary for the same
    // run.
    PALVIN_TRY(auto stmt, conn.prepare("INSERT OR REPLACE INTO run_evidence (run_id, summary) VALUES (?1, ?2)"));
    stmt.bind(1, run_id).bind(2, a.evidence_json);
    PALVIN_TRY_STATUS(stmt.run());
  }
  return tx.commit();
}

}  // namespace

// The status is set to crawling 0/1, the target is fenced and fetched, error and non-HTML answers
// are refused, then it is set to analyzing 0/1 and the page is parsed, scored and stored in one
// transaction. A cancel or quit returns success without more writes; a fence, fetch or
// refused-page failure stores a failed page row and returns a crawl error.
Status run_single_page_audit(const AuditContext& ctx, std::int64_t run_id, const url::Url& target,
                             bool local_applicable) {
  PALVIN_TRY_STATUS(set_run_status(ctx.db, run_id, crawling_status(0, 1)));
  PALVIN_TRY(Settings settings, load_settings(ctx.db));
  // The run's cancel token (a cancel, or the application quitting) ends the fetch in flight;
  // a page on a public address is never followed into a non-public one.
  const crawler::CancelToken cancel = ctx.live_runs.token(run_id);
  auto fence = crawler::run_fence(target, ctx.services, cancel);
  // A cancel during the fence's name lookup ends the run with no row and no error.
  if (cancel.cancelled()) return {};
  if (auto* undecided = std::get_if<crawler::FenceUndecided>(&fence)) {
    if (undecided->cancelled) return {};
    // The start's name was not looked up in time: the page was never asked for.
    FailedPageRow row;
    row.url = std::string(target.href());
    row.requested_url = row.url;
    row.fetch_error = undecided->text;
    PALVIN_TRY_STATUS(store_failed_page(ctx.db, run_id, row));
    return AppError::crawl(std::move(undecided->text));
  }
  // The fence is moved into the client, so the fetch and any redirects go through its address
  // rule.
  auto client = crawler::run_http_client(settings.crawl.user_agent, std::move(std::get<crawler::RunFence>(fence)),
                                         ctx.services, cancel);
  // A client that cannot be built fails the run without a page row.
  if (!client.ok()) return AppError::crawl(client.error().text());

  net::FetchOutcome outcome = net::fetch_page(**client, target);
  if (cancel.cancelled()) return {};
  if (auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
    // A refused destination reports the fixed private-destination text instead of the fetch error.
    std::string message = failure->destination_refused ? std::string(crawler::kPrivateDestinationText)
                                                       : single_page::fetch_error_message(failure->error);
    std::string requested(failure->requested_url.href());
    FailedPageRow row;
    row.url = requested;
    row.requested_url = requested;
    row.fetch_error = message;
    PALVIN_TRY_STATUS(store_failed_page(ctx.db, run_id, row));
    return AppError::crawl(message);
  }
  const net::FetchedPage& fetched = std::get<net::FetchedPage>(outcome);
  // A page that is not analysed: its row and the run's error.
  const auto fail_page = [&](std::string message) -> Status {
    FailedPageRow row{std::string(fetched.final_url.href()),
                      std::string(fetched.requested_url.href()),
                      fetched.status,
                      message,
                      fetched.content_type,
                      fetched.x_robots_tag,
                      as_i64(fetched.response_ms),
                      as_i64(fetched.html_bytes)};
    PALVIN_TRY_STATUS(store_failed_page(ctx.db, run_id, row));
    return AppError::crawl(std::move(message));
  };
  // A status of 400 or more, or a type that is not HTML, stops the run before any analysis.
  if (auto message = single_page::refusal_message(fetched.status, fetched.content_type)) {
    return fail_page(std::move(*message));
  }

  // Both the stored status, which another connection may have set to cancelled, and the in-memory
  // token are checked.
  PALVIN_TRY(bool cancelled, is_run_cancelled(ctx.db, run_id));
  if (cancelled || cancel.cancelled()) return {};
  // The last look at the run's cancel: one written from here on does not stop the flow. The
  // page is analysed and every row stored; only the run's final status update is refused by
  // its guard, so the run stays cancelled with complete results. A quit still stops the flow
  // (it marks the run interrupted): the parse and the steps after it look at the quit token.
  const crawler::CancelToken quit = ctx.live_runs.quit_token();
  // Written only after the last cancel check, so a run cancelled before this point never shows the
  // analyzing status.
  PALVIN_TRY_STATUS(set_run_status(ctx.db, run_id, analyzing_status(0, 1)));

  // An optional hook, called with the final URL just before the parse.
  if (ctx.services.before_page_parse) ctx.services.before_page_parse(fetched.final_url.href());
  // Markup refused by the shape check or given up during its parse (past its CPU limit) fails
  // the page; a quit seen during the parse ends the run here: nothing more is analysed.
  auto parsed = html::parse_page(fetched.body, quit.flag(), ctx.services.parse_cpu_limit);
  if (const auto* refused = std::get_if<html::PageRefused>(&parsed)) return fail_page(std::string(refused->message));
  if (std::holds_alternative<html::PageParseCancelled>(parsed) || quit.cancelled()) return {};
  const html::ExtractedPage page = html::extract_document(std::get<html::Document>(parsed), fetched.final_url);
  if (quit.cancelled()) return {};
  const PageFacts facts = derive_page_facts(page);
  // Redirected means the requested and final hrefs differ as text.
  const bool redirected = fetched.requested_url.href() != fetched.final_url.href();
  PageSignals signals{fetched.content_type, fetched.x_robots_tag, fetched.response_ms, fetched.html_bytes, page,
                      fetched.status,       fetched.final_url.scheme() == "https", redirected};

  AuditedPage audited(fetched);
  audited.breakdown = compute_score_breakdown(signals, facts);
  // Without Local the three local parts are cleared before scoring, so they cannot count in the
  // pillar scores.
  if (!local_applicable) {
    audited.breakdown.local_nap.reset();
    audited.breakdown.local_schema.reset();
    audited.breakdown.local_relevance.reset();
  }
  // The scores come from the breakdown after the local parts are cleared, so they match the
  // breakdown stored beside them.
  audited.scores = compute_page_scores(audited.breakdown, settings.scoring, local_applicable);
  audited.findings = analyze_page(page, facts, fetched.status, fetched.final_url, fetched.requested_url,
                                  fetched.html_bytes, fetched.response_ms, fetched.content_type, fetched.link,
                                  fetched.x_robots_tag, local_applicable);

  // Raw counts keep duplicates; the unique counts stored with them come from the distinct lists
  // below.
  audited.internal_links = count_u32(page.internal_links.size());
  audited.external_links = count_u32(page.external_links.size());
  audited.internal_distinct = distinct_texts(page.internal_links);
  audited.external_distinct = distinct_texts(page.external_links);
  // Entity links are the URLs found in the page's JSON-LD, stored under their own link type.
  audited.entity_distinct = distinct_texts(html::collect_jsonld_urls(page.json_ld));

  auto canonical = resolve_canonical(page, fetched.link, fetched.final_url);
  if (canonical) audited.canonical = std::string(canonical->href());
  // Indexability uses the page, the robots header and the status, and feeds both the page row and
  // the evidence.
  audited.indexable = is_page_indexable(page, fetched.x_robots_tag, fetched.status);

  single_page::EvidenceFacts ev;
  ev.run_id = run_id;
  ev.final_url = std::string(fetched.final_url.href());
  ev.response_ms = fetched.response_ms;
  ev.indexable = audited.indexable;
  ev.canonical_resolved = canonical.has_value();
  ev.canonical_other_site = canonical && !url::same_site(*canonical, fetched.final_url);
  // The client-render check weighs the page against its word count.
  ev.client_render = client_render_suspected(page, facts.words);
  auto evidence_json = run_evidence_json(single_page::one_page_evidence(ev));
  // Failing to encode the evidence is a Database error, and nothing is stored.
  if (!evidence_json.ok()) return AppError::database(evidence_json.error().text());
  audited.evidence_json = std::move(evidence_json).value();

  // The last quit check before the single write transaction; after it the storage runs to its end
  // or to its first error.
  if (quit.cancelled()) return {};
  return store_audited_page(ctx.db, run_id, audited);
}

}  // namespace palvin::audit
