// Token endpoint request and reply.
#include "auth/token_exchange.hpp"

#include <limits>

#include <fmt/format.h>

#include "auth/json_fields.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"
#include "net/fetch.hpp"

namespace palvin::auth {

Result<net::HttpClientHandle> auth_http_client(const IdpHttp& http) {
  net::HttpClientOptions o;
  o.user_agent.clear();
  o.timeout = http.timeout;
  o.extra_ca_file = http.extra_ca_file;
  o.connect_to = http.connect_to;
  o.proxy_environment = http.proxy_environment;
  auto client = net::build_http_client(std::move(o));
  if (!client.ok()) return AppError::service_unavailable("http client init failed: " + client.error().text());
  return client;
}

std::string percent_encode_strict(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string token_request_body(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                               std::string_view code_verifier) {
  return "grant_type=authorization_code&client_id=" + percent_encode_strict(client_id) +
         "&code=" + percent_encode_strict(code) + "&redirect_uri=" + percent_encode_strict(redirect_uri) +
         "&code_verifier=" + percent_encode_strict(code_verifier);
}

Result<TokenResponse> parse_token_response(std::string_view text) {
  try {
    const json::Json doc = json::parse_or_throw(text);
    json::expect_object(doc, "struct TokenResponse");
    TokenResponse t;
    t.access_token = read_string_field(doc, "access_token");
    t.id_token = read_string_field(doc, "id_token");
    if (const auto* r = json::optional_field(doc, "refresh_token")) t.refresh_token = json::read_string(*r);
    t.token_type = read_string_field(doc, "token_type");
    t.expires_in = json::read_i64(json::field(doc, "expires_in"));
    if (t.expires_in < 0 || t.expires_in > kMaxExpiresInSeconds) {
      return AppError::service_unavailable(
          fmt::format("expires_in out of range: a lifetime from 0 to {} seconds is accepted", kMaxExpiresInSeconds));
    }
    return t;
  } catch (const json::ReadError& e) {
    return AppError::service_unavailable(without_quoted_input(e.what()));
  }
}

std::string http_failure_text(const net::HttpFailure& failure, const IdpHttp& http) {
  switch (failure.kind) {
    case net::HttpFailureKind::Timeout:
      if (!failure.text.empty()) return failure.text;
      return fmt::format("operation timed out after {} ms", http.timeout.count());
    case net::HttpFailureKind::DeclaredTooLarge:
    case net::HttpFailureKind::DecodedTooLarge:
      return fmt::format("response body larger than {} bytes", kMaxIdpBodyBytes);
    case net::HttpFailureKind::DestinationRefused:
      return net::kDestinationRefusedText;
    case net::HttpFailureKind::Network:
      break;
  }
  return failure.text;
}

std::int64_t expiry_time(std::int64_t now_unix, std::int64_t expires_in) {
  std::int64_t at = 0;
  if (__builtin_add_overflow(now_unix, expires_in, &at)) {
    return expires_in < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return at;
}

Result<TokenResponse> exchange_code(const IdpHttp& http, std::string_view token_endpoint, std::string_view form_body) {
  PALVIN_TRY(const net::HttpClientHandle client, auth_http_client(http));
  net::RequestOptions request;
  request.max_body_bytes = kMaxIdpBodyBytes;
  const net::HttpResult result =
      client->post(token_endpoint, "application/x-www-form-urlencoded", form_body, request);
  if (const auto* failure = std::get_if<net::HttpFailure>(&result)) {
    // A reply larger than the cap is a garbled reply rather than an unreachable endpoint.
    if (failure->kind == net::HttpFailureKind::DeclaredTooLarge ||
        failure->kind == net::HttpFailureKind::DecodedTooLarge) {
      return AppError::service_unavailable("invalid token response: " + http_failure_text(*failure, http));
    }
    return AppError::service_unavailable("token exchange failed: " + http_failure_text(*failure, http));
  }
  const auto& response = std::get<net::HttpResponse>(result);
  if (response.status < 200 || response.status > 299) {
    return AppError::unauthorized("token exchange rejected: " + replace_invalid_utf8(response.body));
  }
  auto parsed = parse_token_response(response.body);
  if (!parsed.ok()) return AppError::service_unavailable("invalid token response: " + parsed.error().text());
  return parsed;
}

}  // namespace palvin::auth
