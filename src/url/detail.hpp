// Internals of the URL parser, visible to tests: the parse record, the state machine
// entry, host parsing (domains, IPv4, IPv6, opaque hosts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace palvin::url::detail {

// A URL under construction. The path is kept serialised: each segment written as "/" and
// the segment ("" = no segments, "/" = one empty segment); an opaque path is its text.
struct UrlRecord {
  std::string scheme;
  SchemeType type = SchemeType::Other;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;  // serialised host
  std::int32_t port = -1;
  std::string path;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // Empties every part, keeping the strings' capacity.
  void reset();
  // Frees the strings after an unusually long URL so a reused record stays small.
  void release_if_large();
  bool is_special() const { return type != SchemeType::Other; }
  bool has_host() const { return host_kind != HostKind::None; }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  bool cannot_have_credentials_or_port() const {
    return host_kind == HostKind::None || host_kind == HostKind::Empty || type == SchemeType::File;
  }
};

enum class State : std::uint8_t {
  None,  // no state override: a full parse
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser. Without `state_override`, `url` must be reset and receives the
// parsed URL; returns false on failure. With an override it changes `url` in place as the
// setters need (it may leave part of a change behind when it then fails).
bool basic_parse(std::string_view input, const Url* base, UrlRecord& url,
                 State state_override = State::None);

// The record of a parsed URL and back.
UrlRecord to_record(const Url& url);
Url from_record(const UrlRecord& record);

// Host parsing: writes the serialised host into `out` and its kind into `kind`.
// `is_opaque` selects the opaque-host rules of non-special URLs.
bool parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind);
bool parse_opaque_host(std::string_view input, std::string& out);
// UTS #46 ToASCII with the URL Standard's options, then its forbidden-code-point check.
bool domain_to_ascii(std::string_view domain, std::string& out);
bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// IPv4: every form browsers accept (1 to 4 parts, decimal, octal with "0", hex with "0x").
bool ends_in_a_number(std::string_view host);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);

using Ipv6Address = std::array<std::uint16_t, 8>;
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Lower-case hex, the first longest run of two or more zero pieces written as "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out);

// Windows drive letters as the file scheme treats them: "C:" or "C|" (normalised: "C:").
bool is_windows_drive_letter(std::string_view s);
bool is_normalized_windows_drive_letter(std::string_view s);
// `s` begins with a drive letter that is followed by nothing, "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s);


}  // namespace palvin::url::detail
