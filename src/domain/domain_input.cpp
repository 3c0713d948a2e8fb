// Input normalisation and validation of a domain lookup.
#include "domain/domain_input.hpp"

#include "core/text.hpp"
#include "url/url.hpp"

namespace palvin::domain {
namespace {

// Only ASCII letters, digits and "-" pass, so an underscore or any byte of a UTF-8 character makes
// the whole label invalid.
bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_label(std::string_view label) {
  // A label is 1 to 63 bytes and may not start or end with "-", so "-a" and "a-" fail while "a-b"
  // passes.
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!is_label_byte(c)) return false;
  }
  return true;
}

// The host of a text holding "://", or nothing when it is no URL or has no host.
std::optional<std::string> url_host(std::string_view text) {
  // Used only for text holding "://"; a parse that yields no host or an empty host is refused
  // here, not passed on as an empty candidate.
  const auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  if (parsed->host_kind() == url::HostKind::None || parsed->host_kind() == url::HostKind::Empty) {
    return std::nullopt;
  }
  return std::string(parsed->hostname());
}

// A bare name: the text before the first "/", of that before the first ":", without
// trailing dots.
std::string bare_host(std::string_view text) {
  // Example: "example.com:8080/path" is cut at "/" to "example.com:8080", then at ":" to
  // "example.com"; "example.com." then loses its trailing dot.
  text = text.substr(0, text.find('/'));
  text = text.substr(0, text.find(':'));
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool is_valid_domain(std::string_view domain) {
  // Three bytes is the shortest two-label name, such as "a.b"; a leading or trailing dot is
  // refused before splitting.
  if (domain.size() < 3 || domain.size() > 253) return false;
  if (domain.front() == '.' || domain.back() == '.') return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    // Splitting on each dot: "a..b" gives an empty middle label, which is_valid_label refuses.
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_valid_label(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" passes the label checks but fails here.
  return labels >= 2;
}

Result<DomainInput> normalise_domain_input(std::string_view input) {
  DomainInput out;
  out.input = std::string(trim_unicode_space(input));
  if (out.input.empty()) return AppError::invalid_url(std::string(kEmptyInputMessage));

  std::string candidate;
  if (out.input.find("://") != std::string::npos) {
    auto host = url_host(out.input);
    if (!host) return AppError::invalid_url(std::string(kBadUrlMessage));
    candidate = std::move(*host);
  } else {
    candidate = bare_host(out.input);
  }

  std::string_view rest = candidate;
  while (rest.substr(0, 4) == "www.") rest.remove_prefix(4);
  out.domain = ascii_lowercase(trim_unicode_space(rest));
  if (!is_valid_domain(out.domain)) return AppError::invalid_url(std::string(kBadDomainMessage));
  return out;
}

}  // namespace palvin::domain
