// The basic URL parser: the state machine of the URL Standard, run over the UTF-8 bytes of
// the input. Every delimiter is ASCII and every non-ASCII byte is percent-encoded or
// handed to host parsing whole, so working on bytes gives the same result as on code points.
#include <cstring>

#include "core/text.hpp"
#include "url/detail.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::url::detail {
namespace {

// at() returns this outside the input, so states handle end of input like any other code point.
// The main loop stops only after a step that leaves p at or past n.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Only a is folded to lower case, so b must already be lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Matches "." and "%2e" in either case.
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

// Switching on length first limits the comparisons. The matches are "..", ".%2e", "%2e." and
// "%2e%2e", in any case.
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.");
    case 6: return iequals_ascii(s, "%2e%2e");
    default: return false;
  }
}

// Removes the last path segment, except a lone drive letter of a file URL.
void shorten_path(UrlRecord& url) {
  // path is kept serialised as "/seg/seg". For a file URL whose path is exactly "/C:", nothing is
  // removed, so ".." cannot climb above the drive.
  std::string& path = url.path;
  if (url.type == SchemeType::File && path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
    return;
  const std::size_t slash = path.rfind('/');
  // Cutting at the last "/" drops the segment together with its slash. A path with no "/" is left
  // as it is.
  if (slash != std::string::npos) path.resize(slash);
}

// The first segment of a serialised path ("" when there is none).
std::string_view first_segment(std::string_view path) {
  // Skips the leading "/" of a serialised path, so "/c:/x" gives "c:".
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

void copy_base_authority(const Url& base, UrlRecord& url) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.host_kind = base.host_kind();
  url.host.assign(base.hostname());
  // -1 stands for "no port" throughout UrlRecord.
  url.port = base.port() ? *base.port() : -1;
}

void copy_base_query(const Url& base, UrlRecord& url) {
  const auto q = base.query();
  // has_query is kept apart from the text, so a URL ending in "?" (an empty query) differs from
  // one with no query.
  url.has_query = q.has_value();
  url.query.assign(q ? *q : std::string_view{});
}

void start_query(UrlRecord& url) {
  url.has_query = true;
  url.query.clear();
}

void start_fragment(UrlRecord& url) {
  url.has_fragment = true;
  url.fragment.clear();
}

// "?" starts the query and "#" the fragment; returns whether `c` was one of them.
bool enter_query_or_fragment(int c, UrlRecord& url, State& state) {
  if (c == '?') {
    start_query(url);
    state = State::Query;
    return true;
  }
  if (c == '#') {
    start_fragment(url);
    state = State::Fragment;
    return true;
  }
  return false;
}

void drop_query(UrlRecord& url) {
  url.has_query = false;
  url.query.clear();
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Holds whether any byte is 0x80 or above and whether any tab, LF or CR appears. basic_parse uses
// each flag to decide whether it must build a copy of the input.
struct InputScan {
  bool non_ascii = false;
  bool tab_or_newline = false;
};

// One pass over the input for the two rare clean-up cases, eight bytes at a time.
InputScan scan_input(std::string_view s) {
  InputScan scan;
  auto check_byte = [&scan](char ch) {
    scan.non_ascii |= static_cast<unsigned char>(ch) >= 0x80;
    scan.tab_or_newline |= is_tab_or_newline(ch);
  };
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  // Whole 8-byte words are tested first; the tail is checked byte by byte after the loop. The mask
  // flags high bytes and bytes below 0x0E, which include tab (0x09), LF (0x0A) and CR (0x0D). Only
  // flagged words are rechecked byte by byte.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Flags every byte at or above 0x80 and (for ASCII bytes) every byte below 0x0E.
    if ((((w - 0x0E * kOnes) & ~w) | w) & kHighs)
      for (std::size_t k = 0; k < 8; ++k) check_byte(s[i + k]);
  }
  for (; i < s.size(); ++i) check_byte(s[i]);
  return scan;
}

// Parses `input` as a host into a scratch string and stores it only on success, so a
// failing setter leaves the old host.
bool set_host_from(std::string_view input, UrlRecord& url) {
  std::string host;
  HostKind kind = HostKind::None;
  // Non-special schemes get opaque hosts, so is_opaque is the inverse of is_special().
  if (!parse_host(input, !url.is_special(), host, kind)) return false;
  url.host = std::move(host);
  url.host_kind = kind;
  return true;
}

}  // namespace

void UrlRecord::reset() {
  scheme.clear();
  type = SchemeType::Other;
  username.clear();
  password.clear();
  host_kind = HostKind::None;
  host.clear();
  port = -1;
  path.clear();
  opaque_path = false;
  has_query = false;
  query.clear();
  has_fragment = false;
  fragment.clear();
}

// Replaces the record with a fresh one when its string buffers hold more than 64 KiB of capacity
// in total. A reused record then does not keep a large allocation, and every field is reset as
// well.
void UrlRecord::release_if_large() {
  constexpr std::size_t kKeep = 64 * 1024;
  if (path.capacity() + query.capacity() + fragment.capacity() + host.capacity() +
          username.capacity() + password.capacity() > kKeep)
    *this = UrlRecord{};
}

// Returns false on failure. With a state_override, it acts as a setter on an already-filled url,
// starting in that state. Several branches then return true early, leaving url unchanged when the
// new value is not allowed.
bool basic_parse(std::string_view raw, const Url* base, UrlRecord& url, State state_override) {
  const bool override = state_override != State::None;

  // Input clean-up: invalid UTF-8 becomes U+FFFD, leading and trailing C0 controls and
  // spaces go (full parses only), and every tab and newline goes.
  const InputScan scan = scan_input(raw);
  std::string utf8_fixed;
  // UTF-8 is validated only when a high byte was seen, since pure ASCII cannot be invalid.
  if (scan.non_ascii && !palvin::is_valid_utf8(raw)) {
    utf8_fixed = replace_invalid_utf8(raw);
    // raw now views utf8_fixed, which lives until the function returns.
    raw = utf8_fixed;
  }
  if (!override) {
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  }
  std::string cleaned;
  std::string_view input = raw;
  // A copy is made only when a tab or newline is present; otherwise input views raw directly.
  if (scan.tab_or_newline) {
    cleaned.reserve(raw.size());
    for (char d : raw)
      if (!is_tab_or_newline(d)) cleaned.push_back(d);
    input = cleaned;
  }

  State state = override ? state_override : State::SchemeStart;
  std::string buffer;  // the scheme being read
  // at_sign_seen makes each later "@" encode the earlier one as "%40". inside_brackets stops a ":"
  // inside an IPv6 literal from ending the host. password_token_seen sends later userinfo text to
  // the password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Start of the input that the authority, host, port and file host states buffer: their
  // buffer is always input[mark, pointer).
  std::size_t mark = 0;
  // The path segment being read is written straight into url.path from seg_start (its "/").
  bool seg_open = false;
  std::size_t seg_start = 0;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Bytes are read as unsigned, so none of them can equal kEof.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  // True when the code point right after p is ch.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) { return at(p + 1) == ch; };
  auto rest_from = [&](std::ptrdiff_t p) {
    return p >= n ? std::string_view{} : input.substr(static_cast<std::size_t>(p));
  };
  auto buffer_view = [&](std::ptrdiff_t p) {
    // Requires mark <= p; each buffering state sets mark when it is entered.
    return input.substr(mark, static_cast<std::size_t>(p) - mark);
  };

  // Many states reprocess the current code point with --p, and the loop's ++p brings them back to
  // it. Others skip ahead by moving p themselves.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::None:
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::Scheme;
        } else if (!override) {
          state = State::NoScheme;
          // No scheme was found: this code point is read again, as the start of a relative
          // reference.
          --p;
        } else {
          return false;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          const SchemeType type = scheme_type(buffer);
          if (override) {
            // In setter mode, some scheme changes are refused by returning true with url
            // untouched. These are a switch between special and non-special, a switch to file
            // while credentials or a port are set, and a change away from a file URL with an empty
            // host.
            if (url.is_special() != (type != SchemeType::Other)) return true;
            if ((url.includes_credentials() || url.port >= 0) && type == SchemeType::File)
              return true;
            if (url.type == SchemeType::File && url.host_kind == HostKind::Empty) return true;
          }
          url.scheme = buffer;
          url.type = type;
          if (override) {
            const auto dp = default_port(type);
            // A port that equals the new scheme's default is cleared to -1.
            if (dp && url.port == *dp) url.port = -1;
            return true;
          }
          buffer.clear();
          if (type == SchemeType::File) {
            state = State::File;
          } else if (type != SchemeType::Other && base != nullptr &&
                     base->scheme() == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (type != SchemeType::Other) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Otherwise the rest of the input is an opaque path, such as the text after "mailto:".
            url.path.clear();
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else if (!override) {
          buffer.clear();
          state = State::NoScheme;
          // Restart from the very first code point; the loop's ++p brings p to 0.
          p = -1;
        } else {
          return false;
        }
        break;

      case State::NoScheme:
        // A relative reference needs a base. A base with an opaque path allows only a reference
        // that is just a fragment.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path() && c == '#') {
          url.scheme.assign(base->scheme());
          url.type = base->scheme_type();
          url.path.assign(base->pathname());
          url.opaque_path = true;
          copy_base_query(*base, url);
          start_fragment(url);
          state = State::Fragment;
        } else if (base->scheme_type() != SchemeType::File) {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          // mark points just after the second "/", where the authority text begins.
          mark = static_cast<std::size_t>(p + 1);
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme.assign(base->scheme());
        url.type = base->scheme_type();
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_base_authority(*base, url);
          url.path.assign(base->pathname());
          copy_base_query(*base, url);
          // The base's path and query are inherited. "?" or "#" replaces only those, and EOF keeps
          // all of them. Anything else drops the query and the last path segment, then reads a new
          // path relative to the base's directory.
          if (!enter_query_or_fragment(c, url, state) && c != kEof) {
            drop_query(url);
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          mark = static_cast<std::size_t>(p + 1);
        } else {
          copy_base_authority(*base, url);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
          // mark is set after --p, so p + 1 is the current code point, which is the first of the
          // authority.
          mark = static_cast<std::size_t>(p + 1);
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Only the text since the previous "@" is new here; earlier sections were already
          // appended.
          const std::string_view userinfo = buffer_view(p);
          std::size_t run = 0;
          auto flush = [&](std::size_t end) {
            std::string& target = password_token_seen ? url.password : url.username;
            percent_encode_append(target, userinfo.substr(run, end - run), EncodeSet::Userinfo);
          };
          // Each extra "@" belongs to the userinfo, so it is appended, encoded, before the new
          // text.
          if (at_sign_seen) (password_token_seen ? url.password : url.username).append("%40");
          at_sign_seen = true;
          for (std::size_t i = 0; i < userinfo.size(); ++i) {
            // Only the first ":" in the whole userinfo splits the username from the password.
            // Later ones become part of the password.
            if (userinfo[i] == ':' && !password_token_seen) {
              flush(i);
              run = i + 1;
              password_token_seen = true;
            }
          }
          flush(userinfo.size());
          mark = static_cast<std::size_t>(p + 1);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && static_cast<std::size_t>(p) == mark) return false;
          // Rewind to mark so that the Host state rescans the text after the last "@". The loop's
          // ++p lands exactly on mark.
          p = static_cast<std::ptrdiff_t>(mark) - 1;
          state = State::Host;
        } else {
          // Skip to the next character that matters here.
          const bool special = url.is_special();
          // Only "@" and the end delimiters matter in this state. Bytes in between are skipped
          // here and read again by the Host state.
          while (p + 1 < n) {
            const char d = input[static_cast<std::size_t>(p + 1)];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++p;
          }
        }
        break;

      case State::Host:
      case State::Hostname:
        // File-URL setters hand host parsing to FileHost, which handles empty hosts and
        // "localhost".
        if (override && url.type == SchemeType::File) {
          --p;
          state = State::FileHost;
          mark = static_cast<std::size_t>(p + 1);
        } else if (c == ':' && !inside_brackets) {
          const std::string_view host = buffer_view(p);
          if (host.empty()) return false;
          // The hostname setter may not touch the port, so a ":" outside brackets fails.
          if (state_override == State::Hostname) return false;
          if (!set_host_from(host, url)) return false;
          state = State::Port;
          mark = static_cast<std::size_t>(p + 1);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          const std::string_view host = buffer_view(p);
          --p;
          // Special URLs need a non-empty host.
          if (url.is_special() && host.empty()) return false;
          // A setter may not empty the host while credentials or a port remain. Returning true
          // keeps url as it was.
          if (override && host.empty() && (url.includes_credentials() || url.port >= 0))
            return true;
          if (!set_host_from(host, url)) return false;
          state = State::PathStart;
          if (override) return true;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const bool special = url.is_special();
          while (p + 1 < n) {
            const char d = input[static_cast<std::size_t>(p + 1)];
            // "[" and "]" stop the skip, so the flags above see every bracket one at a time.
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '[' || d == ']' ||
                (special && d == '\\'))
              break;
            ++p;
          }
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          // collected in input[mark, p)
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\') || override) {
          const std::string_view digits = buffer_view(p);
          if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char d : digits) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // The limit is checked after each digit, so a long run of digits cannot overflow the
              // 32-bit sum; "65536" fails.
              if (port > 65535) return false;
            }
            const auto dp = default_port(url.type);
            url.port = (dp && port == *dp) ? -1 : static_cast<std::int32_t>(port);
          }
          if (override) return true;
          state = State::PathStart;
          --p;
        } else {
          return false;
        }
        break;

      case State::File:
        url.scheme.assign("file");
        url.type = SchemeType::File;
        // A file URL starts with an empty host. The branches below either keep it or take the
        // base's host.
        url.host_kind = HostKind::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_type() == SchemeType::File) {
          url.host_kind = base->host_kind();
          url.host.assign(base->hostname());
          url.path.assign(base->pathname());
          copy_base_query(*base, url);
          if (!enter_query_or_fragment(c, url, state) && c != kEof) {
            drop_query(url);
            // A drive letter here starts a new drive path instead of resolving against the base's
            // path.
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          mark = static_cast<std::size_t>(p + 1);
        } else {
          if (base != nullptr && base->scheme_type() == SchemeType::File) {
            url.host_kind = base->host_kind();
            url.host.assign(base->hostname());
            const std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(rest_from(p)) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path.push_back('/');
              url.path.append(base_first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view host = buffer_view(p);
          --p;
          if (!override && is_windows_drive_letter(host)) {
            // The drive letter is not a host: it starts the path instead.
            state = State::Path;
            seg_open = true;
            // The drive segment is left open, so the Path state closes it and normalises "C|" to
            // "C:".
            seg_start = url.path.size();
            url.path.push_back('/');
            url.path.append(host);
          } else if (host.empty()) {
            url.host_kind = HostKind::Empty;
            url.host.clear();
            if (override) return true;
            state = State::PathStart;
          } else {
            if (!set_host_from(host, url)) return false;
            // "localhost" as a file host becomes an empty host.
            if (url.host == "localhost") {
              url.host.clear();
              url.host_kind = HostKind::Empty;
            }
            if (override) return true;
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          // A leading "/" or "\" is consumed here, because the Path state writes its own "/" for
          // each segment.
          if (c != '/' && c != '\\') --p;
        } else if (!override && enter_query_or_fragment(c, url, state)) {
          // the query or fragment follows directly
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (override && !url.has_host()) {
          // A setter on a URL without a host, reaching end of input here, leaves a path of "/".
          url.path.push_back('/');
        }
        break;

      case State::Path: {
        // Each segment is written straight into url.path as "/" plus its encoded text. seg_start
        // marks that "/" so "." and ".." can be cut back out.
        if (!seg_open) {
          seg_open = true;
          seg_start = url.path.size();
          url.path.push_back('/');
        }
        const bool special = url.is_special();
        const bool slash = c == '/' || (special && c == '\\');
        // In setter mode, "?" and "#" are ordinary path characters.
        if (c == kEof || slash || (!override && (c == '?' || c == '#'))) {
          const std::string_view segment = std::string_view(url.path).substr(seg_start + 1);
          if (is_double_dot_segment(segment)) {
            url.path.resize(seg_start);
            shorten_path(url);
            // At end of input or before "?" or "#", a dropped segment still leaves a trailing "/".
            // So "/a/b/.." becomes "/a/", while a following "/" opens its own segment.
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot_segment(segment)) {
            url.path.resize(seg_start);
            if (!slash) url.path.push_back('/');
          } else if (url.type == SchemeType::File && seg_start == 0 &&
                     is_windows_drive_letter(segment)) {
            // This applies only to the first segment of a file path: "C|" becomes "C:".
            url.path[seg_start + 2] = ':';
          }
          seg_open = false;
          // On "?" or "#" this enters the query or fragment; on "/" or EOF the state stays Path.
          enter_query_or_fragment(c, url, state);
        } else {
          // Copy the run up to the next delimiter in one go.
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const char d = input[static_cast<std::size_t>(end)];
            if (d == '/' || (special && d == '\\') || (!override && (d == '?' || d == '#'))) break;
            ++end;
          }
          percent_encode_append(url.path, input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                EncodeSet::Path);
          // The loop's ++p resumes at the delimiter.
          p = end - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (!enter_query_or_fragment(c, url, state) && c != kEof) {
          std::ptrdiff_t end = p + 1;
          // An opaque path ends only at "?" or "#"; "/" and "\" are kept as text.
          while (end < n && input[static_cast<std::size_t>(end)] != '?' &&
                 input[static_cast<std::size_t>(end)] != '#')
            ++end;
          percent_encode_append(url.path, input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                EncodeSet::C0Control);
          p = end - 1;
        }
        break;

      case State::Query: {
        if (c == kEof) break;
        std::ptrdiff_t end = p;
        if (!override) {
          while (end < n && input[static_cast<std::size_t>(end)] != '#') ++end;
        } else {
          // In setter mode "#" is ordinary query text, so the whole rest is taken.
          end = n;
        }
        percent_encode_append(url.query, input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                              url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        // p lands on "#" or on n. The loop's ++p then steps past the "#" itself.
        p = end;
        if (p < n) {  // at '#'
          start_fragment(url);
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        if (c != kEof) {
          // The fragment runs to the end of the input and is encoded in one call. Setting p to n
          // ends the loop.
          percent_encode_append(url.fragment, rest_from(p), EncodeSet::Fragment);
          p = n;
        }
        break;
    }
    if (p >= n) break;
  }
  return true;
}

}  // namespace palvin::url::detail
