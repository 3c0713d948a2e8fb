// URL parsing, joining and serialisation with the behaviour of a browser's URL parser.
//
// A `Url` keeps its serialisation (href) in one string and the component boundaries as
// offsets into it, so the accessors are cheap views and a parsed URL costs one allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palvin::url {

// What kind of host a URL carries.
enum class HostKind : std::uint8_t {
  None,    // no host (e.g. "mailto:x", "sc:/path")
  Domain,  // an ASCII domain after IDNA processing
  Ipv4,
  Ipv6,    // serialised with brackets
  Opaque,  // the percent-encoded host of a non-special URL
  Empty,   // the empty host ("file:///x", "sc:///x")
};

// The special schemes: the ones with authority, default ports and their own path rules.
enum class SchemeType : std::uint8_t { Http, Https, Ws, Wss, Ftp, File, Other };

SchemeType scheme_type(std::string_view scheme);
// The default port of a special scheme; nothing for file and non-special schemes.
std::optional<std::uint16_t> default_port(SchemeType type);

// The origin of a URL: a (scheme, host, port) tuple or an opaque origin.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialised host
  std::optional<std::uint16_t> port;

  // "null" for an opaque origin, otherwise scheme "://" host [":" port].
  std::string serialize() const;
  // Two tuple origins with equal parts; an opaque origin is never the same as another.
  bool same_origin(const Origin& other) const;
};

namespace detail {
struct UrlRecord;
struct UrlAccess;
}  // namespace detail

class Url {
 public:
  Url() = delete;

  // The whole serialisation.
  std::string_view href() const { return href_; }
  // The serialisation without "#" and the fragment.
  std::string_view href_without_fragment() const {
    return std::string_view(href_).substr(0, fragment_start_ == npos ? href_.size() : fragment_start_);
  }

  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  // The scheme with its colon ("https:").
  std::string_view protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  SchemeType scheme_type() const { return type_; }
  bool is_special() const { return type_ != SchemeType::Other; }

  std::string_view username() const;
  std::string_view password() const;
  bool has_credentials() const { return kind_ != HostKind::None && username_start() != host_start_; }

  bool has_host() const { return kind_ != HostKind::None; }
  HostKind host_kind() const { return kind_; }
  // The serialised host with ":port" when there is a port; "" without a host.
  std::string_view host() const;
  // The serialised host alone ("example.com", "[::1]"); "" without a host.
  std::string_view hostname() const {
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
  }
  // The port when it is not the scheme's default.
  std::optional<std::uint16_t> port() const {
    if (port_ < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port_);
  }
  // The explicit port or else the scheme's default.
  std::optional<std::uint16_t> port_or_default() const;
  // The port as text ("" when none).
  std::string_view port_text() const;

  bool has_opaque_path() const { return opaque_path_; }
  std::string_view pathname() const;
  // "?" and the query, or "" when the query is absent or empty.
  std::string_view search() const;
  // "#" and the fragment, or "" when the fragment is absent or empty.
  std::string_view hash() const;
  // The query without "?"; nothing when absent (an empty query is present).
  std::optional<std::string_view> query() const;
  // The fragment without "#"; nothing when absent.
  std::optional<std::string_view> fragment() const;

  Origin origin() const;

  // Setters with the rules of the URL API: a value that does not apply leaves the URL as it
  // is (and some leave a part of the change, as browsers do).
  // set_href replaces the whole URL and returns false (URL unchanged) when `value` does not parse.
  bool set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct detail::UrlAccess;
  static constexpr std::size_t npos = std::string::npos;

  Url(std::string href) : href_(std::move(href)) {}
  std::size_t username_start() const { return scheme_end_ + 3; }
  std::size_t path_end() const;
  void assign_record(const detail::UrlRecord& record);

  std::string href_;
  std::size_t scheme_end_ = 0;    // index of the scheme's ':'
  std::size_t username_end_ = 0;  // end of the username (':' or '@' follows when credentials)
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_start_ = 0;
  std::size_t query_start_ = npos;     // index of '?'
  std::size_t fragment_start_ = npos;  // index of '#'
  std::int32_t port_ = -1;
  HostKind kind_ = HostKind::None;
  SchemeType type_ = SchemeType::Other;
  bool opaque_path_ = false;
};

// Parses `input`, resolving it against `base` when given. Nothing when it does not parse.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; nothing when either does not parse.
std::optional<Url> parse(std::string_view input, std::string_view base);
// Resolves a link (`relative`) against the URL of the page it appears on.
std::optional<Url> join(const Url& base, std::string_view relative);
bool can_parse(std::string_view input, const Url* base = nullptr);

}  // namespace palvin::url
