// The page fetcher: one GET of a page through the shared client, returning status, final
// URL, three headers, the body as text and its size and timing, under the 5 MiB cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "net/http_client.hpp"
#include "url/url.hpp"

namespace palvin::net {

inline constexpr const char* kDeclaredTooLargeText = "Response exceeds the 5 MB audit limit.";
inline constexpr const char* kDecodedTooLargeText =
    "Decompressed response exceeds the 5 MB audit limit.";
inline constexpr const char* kDestinationRefusedText = "The destination address is not allowed.";

// A successful fetch (any HTTP status).
struct FetchedPage {
  url::Url requested_url;
  // Equal in text to requested_url when no redirect happened.
  url::Url final_url;
  std::uint16_t status = 0;
  // The first Content-Type value when it is text (printable ASCII or tab).
  std::optional<std::string> content_type{};
  // Every text value of X-Robots-Tag, joined with ", ".
  std::optional<std::string> x_robots_tag{};
  // Every text value of Link, joined with ", ".
  std::optional<std::string> link{};
  // The body read as UTF-8, invalid sequences replaced by U+FFFD.
  std::string body{};
  // Body bytes after content decoding (not the characters of `body`).
  std::uint64_t html_bytes = 0;
  std::uint64_t response_ms = 0;
};

// Why a fetch failed. The fetcher itself yields only Timeout and Network; Tls and Status
// exist for callers that describe failures of their own.
struct FetchError {
  enum class Kind { Timeout, Tls, Status, Network };

  Kind kind = Kind::Network;
  // Tls and Network; for Timeout, what the time went in when it was not the website (a name
  // lookup, the proxy), else empty.
  std::string text;
  std::uint16_t status = 0; // Status

  static FetchError timeout() { return {Kind::Timeout, {}, 0}; }
  static FetchError tls(std::string t) { return {Kind::Tls, std::move(t), 0}; }
  static FetchError http_status(std::uint16_t s) { return {Kind::Status, {}, s}; }
  static FetchError network(std::string t) { return {Kind::Network, std::move(t), 0}; }

  bool operator==(const FetchError& o) const {
    return kind == o.kind && text == o.text && status == o.status;
  }
};

// A failed fetch: the URL that was asked for and the error.
struct FetchFailure {
  url::Url requested_url;
  FetchError error;
  // The client's connect filter refused the destination (a Network error).
  bool destination_refused = false;
};

using FetchOutcome = std::variant<FetchedPage, FetchFailure>;

// Sends exactly one GET for `url` (no retries, no waiting). Blocking; many may run at once
// on one client.
FetchOutcome fetch_page(const HttpClient& client, const url::Url& url);

// The fetch result read from a response the client already holds (the pure part of
// fetch_page, visible to tests).
FetchedPage fetched_page_from(const url::Url& requested, const HttpResponse& response);

}  // namespace palvin::net
