// URLs read by libcurl's parser.
#include "net/curl_url.hpp"

#include "core/text.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace palvin::net {

namespace {

constexpr unsigned kUrlFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
constexpr std::string_view kInvalidIdn = "invalid international domain name";

// `written` (a host as a URL writes it) read by the URL parser; `given` is what the reading
// is to be compared with (the host as its caller has it).
HostReading read_host(std::string_view written, std::string_view given) {
  if (written.empty()) return {std::nullopt, "empty host"};
  // Bytes that end a URL's host, or that the URL parser drops before it reads one: a host that
  // holds one is never the one the parser reads from a URL.
  for (const char c : written) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("/?#@:\\[]").find(c) != std::string_view::npos) {
      return {std::nullopt, "invalid domain character"};
    }
  }
  const std::string text = "http://" + std::string(written) + "/";
  const auto parsed = url::parse(text);
  if (!parsed) return {std::nullopt, url::parse_error_text(text)};
  const std::string_view read = parsed->hostname();
  if (read.empty() || !is_ascii(read)) return {std::nullopt, std::string(kInvalidIdn)};
  return {std::string(ascii_iequals(read, given) ? given : read), {}};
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

HostReading read_written_host(std::string_view host) {
  if (host.starts_with('[')) return {std::string(host), {}};
  return read_host(host, host);
}

HostReading read_decoded_host(std::string_view host) {
  if (host.starts_with('[')) return {std::string(host), {}};
  // Written with its "%" signs encoded, the host reads as libcurl decoded it, decoded no further.
  std::string written;
  for (const char c : host) written += c == '%' ? std::string("%25") : std::string(1, c);
  return read_host(written, host);
}

std::variant<std::string, RefusedHost> with_ascii_host(const std::string& url) {
  auto u = CurlUrl::parse(url, kUrlFlags);
  if (!u) return url;
  const auto host = u->part(CURLUPART_HOST);
  if (!host || host->empty()) return url;
  HostReading read = read_decoded_host(*host);
  if (!read.ascii) return RefusedHost{*host, std::move(read.refusal)};
  if (*read.ascii == *host) return url;
  // libcurl must read the new URL's host as the one read here: the name it connects to is
  // the one looked up.
  const RefusedHost unreadable{*host, "invalid URL"};
  if (!u->set_part(CURLUPART_HOST, *read.ascii)) return unreadable;
  auto out = u->part(CURLUPART_URL);
  if (!out) return unreadable;
  const auto again = CurlUrl::parse(*out, kUrlFlags);
  if (!again || again->part(CURLUPART_HOST) != read.ascii) return unreadable;
  return std::move(*out);
}

std::string refusal_words(std::string_view reason) {
  if (reason == kInvalidIdn) return "is not a valid international domain name";
  return "is not valid (" + std::string(reason) + ")";
}

std::string refused_host_text(const RefusedHost& refused) {
  return "The host name " + refused.host + " " + refusal_words(refused.reason) + ".";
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
