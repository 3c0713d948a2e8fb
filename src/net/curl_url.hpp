// URLs read by libcurl's own URL parser, for the client's choices that must agree with what a
// transfer does with the same text (a request's target, a proxy's address); their hosts read as
// the project's URL parser reads them, so that both parsers name the same host; and port
// numbers.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// A host read as the project's URL parser reads a URL's host, whatever the locale: percent-
// decoded, then in its UTS #46 ASCII form (a name beyond ASCII in its IDNA form, an ASCII name
// checked as one, an IPv4 address in its usual form). The host as given when the parser reads
// the same name (ASCII case aside); an IPv6 address in brackets as it is (libcurl checks it).
struct HostReading {
  // Nothing when the parser refuses the host.
  std::optional<std::string> ascii;
  // Then the parser's reason ("invalid international domain name", "invalid domain
  // character", ...; see url::parse_error_text).
  std::string refusal;
};
// `host` as a URL writes it (a connect-to entry's host: percent-encoded or not).
HostReading read_written_host(std::string_view host);
// `host` as libcurl's URL parser gives it (CURLUPART_HOST, percent-decoded once already): what
// the URL parser reads from the URL that libcurl read it from.
HostReading read_decoded_host(std::string_view host);

// A URL whose host the URL parser refuses: the host as libcurl reads it, and the parser's reason.
struct RefusedHost {
  std::string host;
  std::string reason;
};
// `url` with its host as read_decoded_host reads libcurl's reading of it, so that the name
// that libcurl connects to (and that the client looks up) is the one the URL parser reads; `url`
// as it is when the two agree (ASCII case aside) or libcurl's parser refuses it (the transfer
// then fails on it as libcurl says). The refusal when the URL parser refuses the host.
std::variant<std::string, RefusedHost> with_ascii_host(const std::string& url);

// The text of a host that the URL parser refuses: "The host name HOST is not a valid
// international domain name." for that reason, else "The host name HOST is not valid
// (REASON)."
std::string refused_host_text(const RefusedHost& refused);
// The words that say why: "is not a valid international domain name" or "is not valid (REASON)".
std::string refusal_words(std::string_view reason);

// A whole decimal port number of 1 to 65535.
std::optional<std::uint16_t> port_number(std::string_view text);

}  // namespace palvin::net
