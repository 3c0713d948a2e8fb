// Canonical, indexability, client-rendering and charset checks of one page.
#include "audit/page/page_checks.hpp"

#include "audit/page/page_facts.hpp"
#include "core/text.hpp"

namespace palvin::audit {
namespace {

// Lower-cases each character on its own, without the context-dependent final sigma: a
// capital sigma is turned into the small one before the whole text is mapped.
std::string lower_each_char(std::string_view text) {
  std::string s(text);
  const std::string capital_sigma = "\xCE\xA3", small_sigma = "\xCF\x83";
  // The search resumes at the replaced position; both sigma forms are two bytes, so positions stay
  // aligned.
  for (std::size_t at = s.find(capital_sigma); at != std::string::npos; at = s.find(capital_sigma, at))
    s.replace(at, capital_sigma.size(), small_sigma);
  return unicode_lower(s);
}

// Removes every leading and trailing quote of either kind, not just a matched pair: 'utf-8" gives
// utf-8.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

}  // namespace

std::optional<std::string> scan_rel_canonical(std::string_view link) {
  std::size_t start = 0;
  while (start <= link.size()) {
    std::size_t comma = link.find(',', start);
    std::string_view entry =
        link.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string lower = ascii_lowercase(entry);
    bool names_canonical = lower.find("rel=\"canonical\"") != std::string::npos ||
                           lower.find("rel='canonical'") != std::string::npos ||
                           lower.find("rel=canonical") != std::string::npos;
    if (names_canonical) {
      std::size_t open = entry.find('<');
      if (open != std::string_view::npos) {
        std::size_t close = entry.find('>', open + 1);
        if (close != std::string_view::npos)
          return std::string(trim_unicode_space(entry.substr(open + 1, close - open - 1)));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

std::optional<std::string> declared_canonical(const html::ExtractedPage& page,
                                              const std::optional<std::string>& link) {
  // The element wins even when the header names a different URL; the header is used only when the
  // page has no canonical element.
  if (page.canonical) return page.canonical;
  if (link) return scan_rel_canonical(*link);
  return std::nullopt;
}

std::optional<url::Url> resolve_canonical(const html::ExtractedPage& page,
                                          const std::optional<std::string>& link,
                                          const url::Url& page_url) {
  auto text = declared_canonical(page, link);
  if (!text) return std::nullopt;
  // An absolute parse is tried first and the join with page_url only when that fails, so "/a"
  // takes the page's origin. Clearing the fragment makes "x#top" and "x" resolve alike.
  auto parsed = url::parse(*text);
  if (!parsed) parsed = url::join(page_url, *text);
  if (!parsed) return std::nullopt;
  parsed->set_hash("");
  return parsed;
}

bool is_page_indexable(const html::ExtractedPage& page, const std::optional<std::string>& x_robots_tag,
                       std::uint16_t status) {
  // Any status from 400 up is non-indexable whatever the meta says; a 3xx status still counts as
  // indexable here.
  if (status > 399) return false;
  return !says_noindex(page.robots) && !says_noindex(x_robots_tag);
}

bool client_render_suspected(const html::ExtractedPage& page) {
  // Counts the words itself; the two-argument form lets a caller that already holds a count, such
  // as PageFacts::words, avoid counting again.
  return client_render_suspected(page, word_count(page.body_text));
}

bool client_render_suspected(const html::ExtractedPage& page, std::size_t words) {
  return page.app_mount && page.scripts >= 3 && words < 80;
}

std::optional<std::string> content_type_charset(std::string_view content_type) {
  // Scanning starts after the first ";", so the media type is never taken as a parameter. A piece
  // without "=", with another name, or with an empty value such as charset="" is skipped. Example:
  // text/html; charset="UTF-8" gives UTF-8.
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::size_t start = semi + 1;
    semi = content_type.find(';', start);
    std::string_view piece = content_type.substr(
        start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (!ascii_iequals(trim_unicode_space(piece.substr(0, eq)), "charset")) continue;
    std::string_view value = strip_quotes(trim_unicode_space(piece.substr(eq + 1)));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> conflicting_http_charset(const std::optional<std::string>& html_charset,
                                                    const std::optional<std::string>& content_type) {
  if (!html_charset || !content_type) return std::nullopt;
  auto http = content_type_charset(*content_type);
  if (!http) return std::nullopt;
  // "UTF-8" and "utf-8" agree; when they differ, the HTTP value is returned as written.
  if (lower_each_char(*http) == lower_each_char(*html_charset)) return std::nullopt;
  return http;
}

}  // namespace palvin::audit
