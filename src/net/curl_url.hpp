// URLs read by libcurl's own URL parser, for the client's choices that must agree with what a
// transfer does with the same text (a request's target, a proxy's address), and port numbers.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace palvin::net {

class CurlUrl {
 public:
  // `text` parsed with `flags` (CURLU_*); nothing when the parser refuses it.
  static std::optional<CurlUrl> parse(const std::string& text, unsigned flags);
  // One part of the URL (with CURLU_* `flags` of the reading); nothing when it has none.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const;

 private:
  explicit CurlUrl(CURLU* url) : url_(url, &curl_url_cleanup) {}
  std::unique_ptr<CURLU, void (*)(CURLU*)> url_;
};

// A whole decimal port number of 1 to 65535.
std::optional<std::uint16_t> port_number(std::string_view text);

}  // namespace palvin::net
