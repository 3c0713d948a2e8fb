// URLs read by libcurl's parser.
#include "net/curl_url.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace palvin::net {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<CurlUrl> CurlUrl::parse(const std::string& text, unsigned flags) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  CurlUrl out(url);
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  return out;
}

std::optional<std::string> CurlUrl::part(CURLUPart which, unsigned flags) const {
  char* text = nullptr;
  if (curl_url_get(url_.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool CurlUrl::set_part(CURLUPart which, const std::string& value, unsigned flags) {
  return curl_url_set(url_.get(), which, value.c_str(), flags) == CURLUE_OK;
}

std::optional<std::string> ascii_host(std::string_view host) {
  if (is_ascii(host)) return std::string(host);
  // The URL parser's host reading: percent-decoding, then UTS #46 ToASCII.
  const auto parsed = url::parse("http://" + std::string(host) + "/");
  if (!parsed || parsed->hostname().empty() || !is_ascii(parsed->hostname())) return std::nullopt;
  return std::string(parsed->hostname());
}

std::optional<std::string> with_ascii_host(const std::string& url) {
  if (is_ascii(url)) return url;
  auto u = CurlUrl::parse(url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (!u) return url;
  const auto host = u->part(CURLUPART_HOST);
  if (!host || is_ascii(*host)) return url;
  const auto ascii = ascii_host(*host);
  if (!ascii) return std::nullopt;
  if (!u->set_part(CURLUPART_HOST, *ascii)) return std::nullopt;
  auto out = u->part(CURLUPART_URL);
  if (!out) return std::nullopt;
  return out;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace palvin::net
