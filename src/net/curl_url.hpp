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
  // Replaces one part of the URL; false when the parser refuses the new value.
  bool set_part(CURLUPart which, const std::string& value, unsigned flags = 0);

 private:
  explicit CurlUrl(CURLU* url) : url_(url, &curl_url_cleanup) {}
  std::unique_ptr<CURLU, void (*)(CURLU*)> url_;
};

// A host name as a resolver and libcurl are to be given it: an ASCII name, address or
// bracketed IPv6 address as it is; a name beyond ASCII (UTF-8, percent-encoded or not) in its
// ASCII (IDNA) form, by the same rules as the project's URL parser, whatever the locale.
// Nothing when a name beyond ASCII has no such form.
std::optional<std::string> ascii_host(std::string_view host);

// `url` with its host in ascii_host's form; `url` as it is when its host is ASCII or it
// does not parse (the transfer then fails on it as libcurl says). Nothing when the host has no
// ASCII form.
std::optional<std::string> with_ascii_host(const std::string& url);

// A whole decimal port number of 1 to 65535.
std::optional<std::uint16_t> port_number(std::string_view text);

}  // namespace palvin::net
