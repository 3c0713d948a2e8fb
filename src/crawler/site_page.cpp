// One page task of the site crawl: fetch the URL, decide whether it is HTML, extract it.
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/text.hpp"
#include "crawler/destination.hpp"
#include "crawler/site.hpp"
#include "html/page_parse.hpp"

namespace palvin::crawler {

namespace {

// Builds the record's text from the fetch error. A Timeout without text gets a fixed sentence.
// Network, and any kind not listed, falls through to the shared "Network error" line.
std::string fetch_error_text(const net::FetchError& error) {
  switch (error.kind) {
    case net::FetchError::Kind::Timeout:
      return error.text.empty() ? "Request timed out after 30 seconds." : error.text;
    case net::FetchError::Kind::Tls:
      return fmt::format("TLS error: {}", error.text);
    case net::FetchError::Kind::Status:
      return fmt::format("HTTP request failed with status {}.", error.status);
    case net::FetchError::Kind::Network:
      break;
  }
  return fmt::format("Network error: {}", error.text);
}

// An absent Content-Type counts as HTML. The test is a lower-cased substring match, so "Text/HTML;
// charset=utf-8" and "application/xhtml+xml" both pass.
bool is_html(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  const std::string lower = ascii_lowercase(*content_type);
  return lower.find("text/html") != std::string::npos || lower.find("application/xhtml") != std::string::npos;
}

}  // namespace

CrawledPage fetch_site_page(const PageFetch& fetch, const FrontierEntry& entry, const CancelToken* cancel,
                            const std::function<void(std::string_view url)>* before_parse,
                            const html::ParseCpuLimit* cpu_limit) {
  CrawledPage page(entry);
  auto result = fetch(entry.url);
  // A refused destination takes precedence over the error's own text. The record returns with
  // every fetch fact absent.
  if (auto* failure = std::get_if<net::FetchFailure>(&result)) {
    page.fetch_error = failure->destination_refused ? std::string(kPrivateDestinationText)
                                                    : fetch_error_text(failure->error);
    return page;
  }
  auto& fetched = std::get<net::FetchedPage>(result);
  const bool html = is_html(fetched.content_type);
  const auto stopped = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  // Only an HTML answer below 400 is parsed, and only if not yet cancelled. An HTML 404 keeps its
  // fetch facts but has no document and no fetch_error.
  if (html && fetched.status < 400 && !stopped()) {
    if (before_parse != nullptr && *before_parse) (*before_parse)(fetched.final_url.href());
    // Markup shaped to make the parser slow, refused before the parse or given up during it,
    // makes a failed page; a parse that the cancel ended leaves the page without a document.
    auto parsed = html::parse_page(fetched.body, cancel != nullptr ? cancel->flag() : nullptr,
                                   cpu_limit != nullptr ? *cpu_limit : html::ParseCpuLimit{});
    // A parse result that is neither a Document nor a PageRefused, which is the cancel case,
    // leaves the page with neither a document nor an error.
    if (auto* doc = std::get_if<html::Document>(&parsed)) {
      page.document = html::extract_document(*doc, fetched.final_url);
    } else if (auto* refused = std::get_if<html::PageRefused>(&parsed)) {
      page.fetch_error = std::string(refused->message);
    }
  }
  // This branch runs only when content_type is present, because is_html answers true when it is
  // absent.
  if (!html) page.fetch_error = fmt::format("Skipped non-HTML content ({})", *fetched.content_type);
  // The fetch facts are copied for every fetched page, including non-HTML pages, statuses of 400
  // or more, and cancelled parses.
  page.response_ms = fetched.response_ms;
  page.html_bytes = fetched.html_bytes;
  page.final_url = std::move(fetched.final_url);
  page.status = fetched.status;
  page.content_type = std::move(fetched.content_type);
  page.x_robots_tag = std::move(fetched.x_robots_tag);
  page.link = std::move(fetched.link);
  return page;
}

}  // namespace palvin::crawler
