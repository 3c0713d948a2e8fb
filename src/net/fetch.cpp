// The page fetcher over the shared client: header texts, lossy UTF-8 body, failure kinds.
#include "net/fetch.hpp"

#include "core/text.hpp"

namespace palvin::net {

namespace {

// A header value is text when every byte is printable ASCII or a horizontal tab.
bool is_text_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> joined_text_values(const HttpResponse& response,
                                              std::string_view name) {
  std::optional<std::string> out;
  for (std::string_view v : response.header_values(name)) {
    if (!is_text_value(v)) continue;
    if (out) {
      out->append(", ");
      out->append(v);
    } else {
      out = std::string(v);
    }
  }
  return out;
}

}  // namespace

FetchedPage fetched_page_from(const url::Url& requested, const HttpResponse& response) {
  std::optional<url::Url> final_url;
  if (response.redirect_count > 0) final_url = url::parse(response.effective_url);
  std::optional<std::string> content_type;
  const auto content_types = response.header_values("content-type");
  if (!content_types.empty() && is_text_value(content_types.front())) {
    content_type = std::string(content_types.front());
  }
  return FetchedPage{
      .requested_url = requested,
      .final_url = final_url.value_or(requested),
      .status = response.status,
      .content_type = std::move(content_type),
      .x_robots_tag = joined_text_values(response, "x-robots-tag"),
      .link = joined_text_values(response, "link"),
      .body = replace_invalid_utf8(response.body),
      .html_bytes = response.body.size(),
      .response_ms = response.elapsed_ms,
  };
}

FetchOutcome fetch_page(const HttpClient& client, const url::Url& url) {
  HttpResult result = client.get(url.href());
  if (auto* response = std::get_if<HttpResponse>(&result)) {
    return fetched_page_from(url, *response);
  }
  auto& failure = std::get<HttpFailure>(result);
  FetchError error;
  switch (failure.kind) {
    case HttpFailureKind::Timeout:
      // A text says what the time went in when it was not the website (a name lookup, the proxy).
      error = FetchError{FetchError::Kind::Timeout, std::move(failure.text), 0};
      break;
    case HttpFailureKind::Network:
      error = FetchError::network(std::move(failure.text));
      break;
    case HttpFailureKind::DeclaredTooLarge:
      error = FetchError::network(kDeclaredTooLargeText);
      break;
    case HttpFailureKind::DecodedTooLarge:
      error = FetchError::network(kDecodedTooLargeText);
      break;
    case HttpFailureKind::DestinationRefused:
      return FetchFailure{url, FetchError::network(kDestinationRefusedText), true};
  }
  return FetchFailure{url, std::move(error)};
}

}  // namespace palvin::net
