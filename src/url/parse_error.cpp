// The reason a text is not an absolute URL, found by walking the same steps as the parser
// (scheme, authority, host, port) and stopping at the first one that refuses.
#include "url/parse_error.hpp"

#include "url/detail.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace palvin::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parser's clean-up: leading and trailing C0 controls and spaces go, tabs and newlines
// go everywhere.
std::string cleaned(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Why a host that the parser refused is refused.
std::string host_error(std::string_view host, bool special) {
  if (!host.empty() && host.front() == '[') return "invalid IPv6 address";
  if (!special) return "invalid domain character";
  const std::string decoded = percent_decode(host);
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && detail::is_forbidden_domain_code_point(u)) return "invalid domain character";
  }
  std::string ascii;
  if (!detail::domain_to_ascii(decoded, ascii)) return "invalid international domain name";
  if (detail::ends_in_a_number(ascii)) return "invalid IPv4 address";
  return "invalid URL";
}

}  // namespace

std::string parse_error_text(std::string_view raw) {
  const std::string input = cleaned(raw);
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return "relative URL without a base";
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return "relative URL without a base";
  std::string scheme = input.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const SchemeType type = scheme_type(scheme);
  const bool special = type != SchemeType::Other;
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Only URLs with an authority can fail after the scheme.
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  } else {
    return "invalid URL";
  }
  const auto authority_end = [&](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
  std::size_t end = 0;
  while (end < rest.size() && !authority_end(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  if (type == SchemeType::File) {
    if (authority.empty()) return "invalid URL";
    return host_error(authority, true);
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return "empty host";
  }
  // Host and port: the first ":" outside brackets.
  std::size_t split = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      split = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, split);
  if (host.empty() && (special || split < authority.size())) return "empty host";
  std::string serialized;
  HostKind kind{};
  if (!host.empty() && !detail::parse_host(host, !special, serialized, kind)) return host_error(host, special);
  if (split < authority.size()) {
    const std::string_view port = authority.substr(split + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return "invalid port number";
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return "invalid port number";
    }
  }
  return "invalid URL";
}

}  // namespace palvin::url
