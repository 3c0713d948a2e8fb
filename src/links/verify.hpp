// Backlink verification: reading a URL the user typed, describing fetch failures, judging a
// source page's HTML for a link to the site, and the manual check that stores the verdict.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "db/db_state.hpp"
#include "html/document.hpp"
#include "html/page_parse.hpp"
#include "links/backlink.hpp"
#include "net/fetch.hpp"
#include "url/url.hpp"

namespace palvin::links {

inline constexpr std::string_view kVerifierUserAgent = "dudezodavar/0.1 backlink-verifier";
inline constexpr std::string_view kOnlyHttpUrlsText = "Use an absolute HTTP or HTTPS URL.";
inline constexpr std::string_view kSameDomainText = "A backlink source must be on a different domain.";
inline constexpr std::string_view kNoCredentialsText = "URLs with a user name or password are not supported.";
inline constexpr std::string_view kNoLinkText = "No link to the audited domain was found in the source HTML.";
inline constexpr std::string_view kSourceNotReadText = "The check was stopped before the source was read.";

// Trims white space, parses an absolute URL (InvalidUrl with `text` as given when it does
// not parse), requires http or https and a host, and removes the fragment.
Result<url::Url> parse_absolute_http_url(std::string_view text);

// The stored root URL of a site; AuditNotFound when the site or its text is missing.
Result<std::string> read_site_root(db::DbState& db, std::int64_t target_id);

// The stored text of a failed fetch ("Source timed out after 30 seconds.", ...).
std::string describe_fetch_error(const net::FetchError& error);

// The verdict on a fetched source: the first "a[href]" (document order) whose link,
// resolved against `base`, has exactly `target`'s host text decides. The markup is read by
// html::parse_page under `cpu_limit` (empty: the application's) and `cancel` (optional);
// markup refused before or during its parse is Unreachable with `status` and the refusal's
// text, a parse given up on `cancel` Unreachable with `status` and kSourceNotReadText.
SourceInspection inspect_source_html(std::string_view html, const url::Url& base, const url::Url& target,
                                     std::uint16_t status, const html::ParseCpuLimit& cpu_limit = {},
                                     const std::atomic<bool>* cancel = nullptr);
// The same for a document parsed already.
SourceInspection inspect_source_document(const html::Document& doc, const url::Url& base, const url::Url& target,
                                         std::uint16_t status);

// The verdict on a fetch outcome: Unreachable for a failure (a hop refused by the fence with
// "Private or local network destinations are not crawled.") or a status of 400 or more,
// otherwise inspect_source_html of the final page under `cpu_limit` and `cancel`.
SourceInspection inspect_fetch_outcome(const net::FetchOutcome& outcome, const url::Url& target,
                                       const html::ParseCpuLimit& cpu_limit = {},
                                       const std::atomic<bool>* cancel = nullptr);

// Checks `source_url` for a link to the site `target_id`, stores the verdict (the row's id
// and origin stay) and answers the stored record. The lock is not held during the fetch.
// A source on a public address that leads to a non-public one (a redirect, a name that
// resolves there) is Unreachable with "Private or local network destinations are not
// crawled."; a source whose markup is refused before parsing is Unreachable with its HTTP
// status and the refusal text.
Result<Backlink> check_backlink(db::DbState& db, const ServiceConfig& services, std::int64_t target_id,
                                std::string_view source_url);

}  // namespace palvin::links
