// URLs read by libcurl's parser.
#include "net/curl_url.hpp"

namespace palvin::net {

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
