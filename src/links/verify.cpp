// Backlink verification: URL reading, fetch failure texts, source inspection and the
// manual check with its upsert.
#include "links/verify.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/text.hpp"
#include "html/document.hpp"
#include "html/page_parse.hpp"
#include "links/discovery_crawl.hpp"

namespace palvin::links {

Result<url::Url> parse_absolute_http_url(std::string_view text) {
  auto parsed = url::parse(trim_unicode_space(text));
  if (!parsed) return AppError::invalid_url(std::string(text));
  url::Url u = std::move(*parsed);
  if ((u.scheme() != "http" && u.scheme() != "https") || !u.has_host()) {
    return AppError::invalid_url(std::string(kOnlyHttpUrlsText));
  }
  u.set_hash("");
  return u;
}

// A Timeout with an empty text falls back to the fixed 30-second sentence; otherwise the fetcher's
// text (a name lookup, the proxy) is shown as it is. A Status of 404 reads "Source returned HTTP
// 404."
std::string describe_fetch_error(const net::FetchError& error) {
  switch (error.kind) {
    case net::FetchError::Kind::Timeout:
      return error.text.empty() ? "Source timed out after 30 seconds." : error.text;
    case net::FetchError::Kind::Tls: return "TLS error: " + error.text;
    case net::FetchError::Kind::Status: return fmt::format("Source returned HTTP {}.", error.status);
    case net::FetchError::Kind::Network: return "Network error: " + error.text;
  }
  // Reached only for a kind value outside the four enumerators, which is described as a Network
  // error.
  return "Network error: " + error.text;
}

namespace {

// Splits `rel` on the five HTML white-space characters and compares each token without regard to
// ASCII case. "noopener  NoFollow" holds the token "NoFollow" and is true; "nofollowx" is a single
// token and is false.
bool has_nofollow_token(std::string_view rel) {
  std::size_t i = 0;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < rel.size()) {
    while (i < rel.size() && is_space(rel[i])) ++i;
    std::size_t j = i;
    while (j < rel.size() && !is_space(rel[j])) ++j;
    // The check `j > i` skips the empty token left by trailing white space.
    if (j > i && ascii_iequals(rel.substr(i, j - i), "nofollow")) return true;
    i = j;
  }
  return false;
}

const html::Selector& link_selector() {
  // Parsed once, on the first call; the dereference relies on the fixed selector text parsing.
  static const html::Selector selector = *html::Selector::parse("a[href]");
  return selector;
}

}  // namespace

SourceInspection inspect_source_html(std::string_view html_text, const url::Url& base, const url::Url& target,
                                     std::uint16_t status, const html::ParseCpuLimit& cpu_limit,
                                     const std::atomic<bool>* cancel) {
  auto parsed = html::parse_page(html_text, cancel, cpu_limit);
  // Only a Document is inspected. Any other alternative is Unreachable with `status`: a
  // PageRefused carries its own message, and every other alternative gets kSourceNotReadText.
  if (const auto* doc = std::get_if<html::Document>(&parsed)) {
    return inspect_source_document(*doc, base, target, status);
  }
  SourceInspection out;
  out.status = BacklinkStatus::Unreachable;
  out.http_status = status;
  const auto* refused = std::get_if<html::PageRefused>(&parsed);
  out.detail = std::string(refused != nullptr ? refused->message : kSourceNotReadText);
  return out;
}

SourceInspection inspect_source_document(const html::Document& doc, const url::Url& base, const url::Url& target,
                                         std::uint16_t status) {
  SourceInspection out;
  out.http_status = status;
  bool found = false;
  // The callback returns true to move on to the next link and false to end the walk, so the first
  // matching link decides the verdict.
  doc.for_each_match(link_selector(), [&](const html::Element& a) {
    const auto href = a.attr("href");
    if (!href) return true;
    const auto resolved = url::join(base, *href);
    if (!resolved || !resolved->has_host() || resolved->hostname() != target.hostname()) return true;
    found = true;
    if (const auto rel = a.attr("rel")) out.rel = std::string(*rel);
    out.status = out.rel && has_nofollow_token(*out.rel) ? BacklinkStatus::Nofollow : BacklinkStatus::Live;
    std::string joined;
    bool first = true;
    // Joining the text pieces with a space keeps words from neighbouring pieces apart: "Best" and
    // "tools" become "Best tools", not "Besttools".
    a.for_each_text([&](std::string_view t) {
      if (!first) joined.push_back(' ');
      first = false;
      joined.append(t);
    });
    std::string anchor = collapse_unicode_space(joined);
    // An anchor that is empty after collapsing leaves anchor_text unset.
    if (!anchor.empty()) out.anchor_text = std::move(anchor);
    return false;
  });
  // Missing is set only here; a matching link has already set Live or Nofollow.
  if (!found) {
    out.status = BacklinkStatus::Missing;
    out.detail = std::string(kNoLinkText);
  }
  return out;
}

SourceInspection inspect_fetch_outcome(const net::FetchOutcome& outcome, const url::Url& target,
                                       const html::ParseCpuLimit& cpu_limit, const std::atomic<bool>* cancel) {
  if (const auto* failure = std::get_if<net::FetchFailure>(&outcome)) {
    SourceInspection out;
    out.status = BacklinkStatus::Unreachable;
    // A failure leaves http_status unset. A hop refused by the fence shows kPrivateDestinationText
    // in place of the fetcher's own text.
    out.detail = failure->destination_refused ? std::string(kPrivateDestinationText)
                                              : describe_fetch_error(failure->error);
    return out;
  }
  const auto& page = std::get<net::FetchedPage>(outcome);
  // A status of 503 gives "Source returned HTTP 503." with http_status 503. Statuses below 400,
  // 3xx included, go on to be parsed.
  if (page.status >= 400) {
    SourceInspection out;
    out.status = BacklinkStatus::Unreachable;
    out.http_status = page.status;
    out.detail = describe_fetch_error(net::FetchError::http_status(page.status));
    return out;
  }
  // Relative hrefs resolve against final_url, the address after redirects.
  return inspect_source_html(page.body, page.final_url, target, page.status, cpu_limit, cancel);
}

Result<std::string> read_site_root(db::DbState& db, std::int64_t target_id) {
  auto guard = db.read();
  auto stmt = guard->prepare("SELECT root_url FROM targets WHERE id = ?1");
  if (!stmt.ok()) return AppError::audit_not_found();
  stmt->bind(1, target_id);
  auto row = stmt->step();
  // A failed step, no row, or a root_url that is not TEXT (NULL included) all become
  // AuditNotFound, the same error as a failed prepare.
  if (!row.ok() || !*row || stmt->column_type(0) != SQLITE_TEXT) return AppError::audit_not_found();
  return stmt->text(0);
}

namespace {

Result<Backlink> store_manual_check(db::DbState& db, std::int64_t target_id, std::string_view source,
                                    const SourceInspection& v) {
  // The write lock covers both the upsert and the read-back, so the row returned is the one just
  // written. The id and origin in the result come from the stored row, not from `v`.
  auto guard = db.lock();
  PALVIN_TRY_STATUS(upsert_backlink(guard.conn(), target_id, source, v, BacklinkOrigin::Manual));
  PALVIN_TRY(auto stmt, guard->prepare(fmt::format(
                            "SELECT {} FROM backlinks WHERE target_id = ?1 AND source_url = ?2", kBacklinkColumns)));
  stmt.bind(1, target_id).bind(2, source);
  PALVIN_TRY(bool row, stmt.step());
  if (!row) return AppError::database("Query returned no rows");
  return backlink_from_row(stmt);
}

}  // namespace

Result<Backlink> check_backlink(db::DbState& db, const ServiceConfig& services, std::int64_t target_id,
                                std::string_view source_url) {
  // The errors are checked in this order: an unparsable source, then a missing site, then
  // credentials, then the site's root, then the same domain.
  PALVIN_TRY(url::Url source, parse_absolute_http_url(source_url));
  // read_site_root's read guard is released before the fetch. store_manual_check takes the write
  // lock only after the verdict is known.
  PALVIN_TRY(std::string root, read_site_root(db, target_id));
  // A password typed into the source URL would be stored and shown in the clear.
  if (source.has_credentials()) return AppError::invalid_url(std::string(kNoCredentialsText));
  PALVIN_TRY(url::Url target, parse_absolute_http_url(root));
  // The comparison is exact host text, so "blog.a.com" is accepted as a source for "a.com".
  if (source.hostname() == target.hostname()) return AppError::invalid_url(std::string(kSameDomainText));
  // Fenced: a source on a public address cannot redirect the check into the local network.
  auto client = net::build_fenced_http_client(kVerifierUserAgent, services);
  if (!client.ok()) {
    return AppError::crawl("Unable to initialize backlink verifier: " + client.error().text());
  }
  // The source's markup is parsed under the CPU limit; the check has no cancel.
  const SourceInspection verdict =
      inspect_fetch_outcome(net::fetch_page(**client, source), target, services.parse_cpu_limit);
  // The stored key is the fragment-free href, not the text the user typed.
  return store_manual_check(db, target_id, source.href(), verdict);
}

}  // namespace palvin::links
