/*
 * Builds and edits Url values through a UrlRecord. Parsing fills a thread-local record, and
 * assign_record writes the record's parts into one href string, storing the offsets where each
 * part begins or ends. Accessors cut views out of href_ with those offsets. Each setter converts
 * the URL back to a record, changes one part (often by rerunning the parser from a given state),
 * then calls assign_record, so the string and the offsets are rewritten together.
 */
#include "url/url.hpp"

#include <charconv>

#include "url/detail.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::url {

namespace detail {

// Friend of Url, so it can reach the private constructor and assign_record; it starts from an
// empty href and lets assign_record write the string and every offset.
struct UrlAccess {
  static Url from_record(const UrlRecord& r) {
    Url url{std::string()};
    url.assign_record(r);
    return url;
  }
};

Url from_record(const UrlRecord& record) { return UrlAccess::from_record(record); }

// Copies each part out of the href so a setter can change one of them and rebuild the whole
// string; a missing port becomes -1.
UrlRecord to_record(const Url& url) {
  UrlRecord r;
  r.scheme.assign(url.scheme());
  r.type = url.scheme_type();
  r.username.assign(url.username());
  r.password.assign(url.password());
  r.host_kind = url.host_kind();
  r.host.assign(url.hostname());
  r.port = url.port() ? *url.port() : -1;
  r.path.assign(url.pathname());
  r.opaque_path = url.has_opaque_path();
  const auto q = url.query();
  r.has_query = q.has_value();
  if (q) r.query.assign(*q);
  const auto f = url.fragment();
  r.has_fragment = f.has_value();
  if (f) r.fragment.assign(*f);
  return r;
}

}  // namespace detail

SchemeType scheme_type(std::string_view s) {
  // Switching on the length first leaves at most two compares; unknown or upper-case names such as
  // "HTTP" give Other.
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeType::Ws;
      break;
    case 3:
      if (s == "wss") return SchemeType::Wss;
      if (s == "ftp") return SchemeType::Ftp;
      break;
    case 4:
      if (s == "http") return SchemeType::Http;
      if (s == "file") return SchemeType::File;
      break;
    case 5:
      if (s == "https") return SchemeType::Https;
      break;
    default:
      break;
  }
  return SchemeType::Other;
}

std::optional<std::uint16_t> default_port(SchemeType type) {
  switch (type) {
    case SchemeType::Http:
    case SchemeType::Ws:
      return 80;
    case SchemeType::Https:
    case SchemeType::Wss:
      return 443;
    case SchemeType::Ftp:
      return 21;
    case SchemeType::File:
    case SchemeType::Other:
      break;
  }
  return std::nullopt;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

bool Origin::same_origin(const Origin& o) const {
  return !opaque && !o.opaque && scheme == o.scheme && host == o.host && port == o.port;
}

void Url::assign_record(const detail::UrlRecord& r) {
  const bool has_host = r.host_kind != HostKind::None;
  const bool credentials = has_host && r.includes_credentials();
  // A host-less path starting with "//" would read back as an authority, so "/." goes before it:
  // scheme "sc", path "//x" gives "sc:/.//x", and pathname() still returns "//x" because
  // path_start_ comes after the prefix.
  const bool dot_prefix = !has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' &&
                          r.path[1] == '/';
  // Reserves an upper bound of the length: 6 covers ':' and up to five port digits, 2 covers the
  // "//" and 2 the ':' and '@' of credentials.
  std::size_t total = r.scheme.size() + 1 + r.path.size() + (dot_prefix ? 2 : 0);
  if (has_host) total += 2 + r.host.size() + (r.port >= 0 ? 6 : 0);
  if (credentials) total += r.username.size() + r.password.size() + 2;
  if (r.has_query) total += 1 + r.query.size();
  if (r.has_fragment) total += 1 + r.fragment.size();

  std::string& h = href_;
  h.clear();
  h.reserve(total);
  h += r.scheme;
  scheme_end_ = h.size();
  h.push_back(':');
  if (has_host) {
    h += "//";
    if (credentials) {
      h += r.username;
      // username_end_ lands on the ':' before a password or else on the '@'; password() reads that
      // byte to tell the two apart.
      username_end_ = h.size();
      if (!r.password.empty()) {
        h.push_back(':');
        h += r.password;
      }
      h.push_back('@');
    } else {
      // Without credentials username_start() (scheme_end_ + 3, just after "//") equals
      // host_start_, which has_credentials() reads as none.
      username_end_ = h.size();
    }
    host_start_ = h.size();
    h += r.host;
    host_end_ = h.size();
    if (r.port >= 0) {
      char buf[8];
      const auto res = std::to_chars(buf, buf + sizeof buf, r.port);
      h.push_back(':');
      h.append(buf, res.ptr);
    }
  } else {
    // All three offsets sit just after the scheme's ':', so hostname() is empty.
    username_end_ = host_start_ = host_end_ = h.size();
    if (dot_prefix) h += "/.";
  }
  path_start_ = h.size();
  h += r.path;
  // npos marks an absent part; an empty query still records its '?'.
  query_start_ = npos;
  if (r.has_query) {
    query_start_ = h.size();
    h.push_back('?');
    h += r.query;
  }
  fragment_start_ = npos;
  if (r.has_fragment) {
    fragment_start_ = h.size();
    h.push_back('#');
    h += r.fragment;
  }
  port_ = r.port;
  kind_ = r.host_kind;
  type_ = r.type;
  opaque_path_ = r.opaque_path;
}

std::string_view Url::username() const {
  if (kind_ == HostKind::None) return {};
  return std::string_view(href_).substr(username_start(), username_end_ - username_start());
}

std::string_view Url::password() const {
  if (!has_credentials() || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::host() const {
  if (kind_ == HostKind::None) return {};
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  return default_port(type_);
}

std::string_view Url::port_text() const {
  if (port_ < 0) return {};
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

std::size_t Url::path_end() const {
  if (query_start_ != npos) return query_start_;
  if (fragment_start_ != npos) return fragment_start_;
  return href_.size();
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == npos) return std::nullopt;
  const std::size_t end = fragment_start_ != npos ? fragment_start_ : href_.size();
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string_view Url::search() const {
  if (query_start_ == npos) return {};
  const std::size_t end = fragment_start_ != npos ? fragment_start_ : href_.size();
  if (end - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, end - query_start_);
}

std::string_view Url::hash() const {
  if (fragment_start_ == npos || fragment_start_ + 1 == href_.size()) return {};
  return std::string_view(href_).substr(fragment_start_);
}

Origin Url::origin() const {
  Origin o;
  // Http, Https, Ws, Wss and Ftp get a tuple origin; file and other schemes keep Origin's opaque
  // default unless the blob case below applies.
  switch (type_) {
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
    case SchemeType::Ftp:
      o.opaque = false;
      o.scheme.assign(scheme());
      o.host.assign(hostname());
      o.port = port();
      return o;
    case SchemeType::File:
      return o;
    case SchemeType::Other:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL has the origin of the http(s) URL in its path.
    if (const auto inner = parse(pathname());
        inner && (inner->type_ == SchemeType::Http || inner->type_ == SchemeType::Https))
      return inner->origin();
  }
  return o;
}

// --- setters ------------------------------------------------------------------------------

bool Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  std::string input(value);
  // The ':' ends the scheme for the scheme-start state; the parse result is ignored, and whatever
  // the parser left in the record is written back.
  input.push_back(':');
  (void)detail::basic_parse(input, nullptr, r, detail::State::SchemeStart);
  assign_record(r);
}

void Url::set_username(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  // Such URLs return unchanged; otherwise Userinfo-set bytes of the value are written as %XX.
  if (r.cannot_have_credentials_or_port()) return;
  r.username = percent_encode(value, EncodeSet::Userinfo);
  assign_record(r);
}

void Url::set_password(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  if (r.cannot_have_credentials_or_port()) return;
  r.password = percent_encode(value, EncodeSet::Userinfo);
  assign_record(r);
}

void Url::set_host(std::string_view value) {
  // URLs with an opaque path return unchanged.
  if (opaque_path_) return;
  detail::UrlRecord r = detail::to_record(*this);
  (void)detail::basic_parse(value, nullptr, r, detail::State::Host);
  assign_record(r);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  detail::UrlRecord r = detail::to_record(*this);
  (void)detail::basic_parse(value, nullptr, r, detail::State::Hostname);
  assign_record(r);
}

void Url::set_port(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  if (r.cannot_have_credentials_or_port()) return;
  // An empty value removes the port without running the parser.
  if (value.empty()) {
    r.port = -1;
  } else {
    (void)detail::basic_parse(value, nullptr, r, detail::State::Port);
  }
  assign_record(r);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  detail::UrlRecord r = detail::to_record(*this);
  // Clearing first leaves nothing of the old path in the record the parser writes to.
  r.path.clear();
  (void)detail::basic_parse(value, nullptr, r, detail::State::PathStart);
  assign_record(r);
}

namespace {

// After the query or fragment of a URL with an opaque path goes, trailing spaces of the
// path would be stripped by the next parse; strip them now so the URL re-parses to itself.
void strip_trailing_spaces_from_opaque_path(detail::UrlRecord& r) {
  // Only an opaque path with no query and no fragment left is trimmed, e.g. a record path "a  "
  // becomes "a".
  if (!r.opaque_path || r.has_fragment || r.has_query) return;
  while (!r.path.empty() && r.path.back() == ' ') r.path.pop_back();
}

}  // namespace

namespace {

// The search and hash setters: an empty value removes the part, anything else replaces it
// (one leading `lead` character dropped) through the parser's query or fragment state.
void set_trailing_part(detail::UrlRecord& r, std::string_view value, char lead,
                       bool detail::UrlRecord::*present, std::string detail::UrlRecord::*text,
                       detail::State state) {
  (r.*text).clear();
  if (value.empty()) {
    r.*present = false;
    strip_trailing_spaces_from_opaque_path(r);
    return;
  }
  if (value.front() == lead) value.remove_prefix(1);
  r.*present = true;
  (void)detail::basic_parse(value, nullptr, r, state);
}

}  // namespace

void Url::set_search(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  set_trailing_part(r, value, '?', &detail::UrlRecord::has_query, &detail::UrlRecord::query,
                    detail::State::Query);
  assign_record(r);
}

void Url::set_hash(std::string_view value) {
  detail::UrlRecord r = detail::to_record(*this);
  set_trailing_part(r, value, '#', &detail::UrlRecord::has_fragment,
                    &detail::UrlRecord::fragment, detail::State::Fragment);
  assign_record(r);
}

// --- parsing ------------------------------------------------------------------------------

std::optional<Url> parse(std::string_view input, const Url* base) {
  // The record's strings keep their capacity between parses on a thread, so a parse
  // allocates little besides the URL's own string.
  thread_local detail::UrlRecord record;
  // Clears what the previous parse on this thread left; the Url is built from the record before
  // release_if_large() runs.
  record.reset();
  const bool ok = detail::basic_parse(input, base, record);
  std::optional<Url> out;
  if (ok) out.emplace(detail::from_record(record));
  record.release_if_large();
  return out;
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base Url lives until the inner parse returns, so &*b stays valid for it.
  const auto b = parse(base);
  if (!b) return std::nullopt;
  return parse(input, &*b);
}

std::optional<Url> join(const Url& base, std::string_view relative) {
  return parse(relative, &base);
}

bool can_parse(std::string_view input, const Url* base) {
  // A record separate from parse(), with the same reset and parse but no Url built.
  thread_local detail::UrlRecord record;
  record.reset();
  const bool ok = detail::basic_parse(input, base, record);
  record.release_if_large();
  return ok;
}

}  // namespace palvin::url
