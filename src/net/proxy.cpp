// libcurl's proxy choice from the environment, redone over given variables, the judgement of a
// proxied destination, and the texts of failures at a proxy.
#include "net/proxy.hpp"

#include <algorithm>
#include <utility>

#include "core/host_resolver.hpp"
#include "core/text.hpp"
#include "net/curl_url.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::net {

namespace {

// Blanks and commas are the separators of a no_proxy list; blanks are only space and tab here.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The characters that after_scheme accepts before ":/" as a scheme.
bool is_scheme_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The leading decimal digits of `text` as a number (0 when there are none), as atoi reads a
// prefix length; large values saturate.
unsigned leading_number(std::string_view text) {
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // The cap at 1000 keeps v * 10 from overflowing. Any value it reaches is above 128, so the
    // caller still rejects it: "/99999" reads as 1000 and fails the width check.
    v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return v;
}

bool address_entry_matches(const IpAddress& host, std::string_view entry) {
  const auto slash = entry.find('/');
  unsigned bits = slash == std::string_view::npos ? 0 : leading_number(entry.substr(slash + 1));
  const auto network = IpAddress::parse(entry.substr(0, slash));
  // The families must agree, so an IPv4 host never matches an IPv6 entry and the reverse.
  if (!network || network->v6 != host.v6) return false;
  const unsigned width = host.v6 ? 128 : 32;
  if (bits == 0) bits = width;
  // A prefix longer than the address makes the entry match nothing rather than being clamped.
  if (bits > width) return false;
  const unsigned whole = bits / 8;
  if (!std::equal(host.bytes.begin(), host.bytes.begin() + whole, network->bytes.begin())) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - rest));
  return (host.bytes[whole] & mask) == (network->bytes[whole] & mask);
}

bool name_entry_matches(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == name.size()) return ascii_iequals(entry, name);
  if (entry.size() > name.size()) return false;
  return name[name.size() - entry.size() - 1] == '.' && ascii_iequals(entry, name.substr(name.size() - entry.size()));
}

// The text of `proxy_url` after its scheme as libcurl reads one (letters, digits, "+", "-"
// and "." followed by ":/"), its colon and the slashes after it; all of it when it has none.
std::string_view after_scheme(std::string_view proxy_url) {
  std::size_t i = 0;
  while (i < proxy_url.size() && is_scheme_character(proxy_url[i])) ++i;
  if (i == 0 || proxy_url.substr(i, 2) != ":/") return proxy_url;
  std::string_view rest = proxy_url.substr(i + 1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest;
}

// Every reading of where the user information of `proxy_url` ends: at the last "@" of its
// authority (cut at the first "/", "?" or "#", as libcurl reads it), at the first and at the
// last "@" of the rest of the URL (a password with an unencoded "/", "?", "#" or "@").
std::vector<std::string_view> userinfo_readings(std::string_view proxy_url) {
  // For example, "u:p/x@h:1" gives no reading from the authority, because "u:p" has no "@". It
  // gives "u:p/x" from both the first and the last "@". Duplicates are harmless: the second
  // replacement finds nothing left. at > 0 skips an empty user part such as "@host".
  const std::string_view rest = after_scheme(proxy_url);
  std::vector<std::string_view> out;
  const auto add = [&out, rest](std::size_t at) {
    if (at != std::string_view::npos && at > 0) out.push_back(rest.substr(0, at));
  };
  add(rest.substr(0, rest.find_first_of("/?#")).rfind('@'));
  add(rest.find('@'));
  add(rest.rfind('@'));
  // The longest first, so that a shorter reading never leaves part of a longer one behind.
  std::sort(out.begin(), out.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains `what` is never
  // rescanned. The empty-`what` return keeps find from matching at every position forever.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

// A no_proxy of exactly "*" bypasses every host. A host is matched as an address when it parses as
// one (brackets removed), else as a name with one trailing dot dropped. A bracketed host that is
// no address matches nothing. Entries are split on blanks and commas, and empty ones are skipped.
bool no_proxy_matches(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  const bool bracketed = host.front() == '[';
  const std::optional<IpAddress> address = IpAddress::parse(without_brackets(host));
  if (bracketed && !address) return false;
  std::string_view name = host;
  if (!address && name.back() == '.') name.remove_suffix(1);
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && (is_blank(no_proxy[at]) || no_proxy[at] == ',')) ++at;
    std::size_t end = at;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    const std::string_view entry = no_proxy.substr(at, end - at);
    at = end;
    if (entry.empty()) continue;
    if (address ? address_entry_matches(*address, entry) : name_entry_matches(name, entry)) return true;
  }
  return false;
}

// The lookup order is: no_proxy, then NO_PROXY, which can cancel any proxy; then "<scheme>_proxy"
// in lower case, its upper-case form, all_proxy and ALL_PROXY. The first non-empty value wins. For
// example, scheme "HTTPS" tries "https_proxy" and then "HTTPS_PROXY". The variable's name travels
// with the value so that failure texts can name it.
std::optional<ChosenProxy> choose_proxy(std::string_view scheme, std::string_view host, const ProxyEnvironment& env) {
  // libcurl reads a variable set to "" as one that is not set.
  const auto value_of = [&env](std::string_view name) -> std::optional<ChosenProxy> {
    const auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return ChosenProxy{std::string(name), std::string(*value)};
  };
  std::optional<ChosenProxy> no_proxy = value_of("no_proxy");
  if (!no_proxy) no_proxy = value_of("NO_PROXY");
  // A lower-case no_proxy, when non-empty, is used even if NO_PROXY is also set.
  if (no_proxy && no_proxy_matches(host, no_proxy->url)) return std::nullopt;
  const std::string name = ascii_lowercase(scheme) + "_proxy";
  std::optional<ChosenProxy> value = value_of(name);
  // Upper-case HTTP_PROXY is never read: a CGI program's environment carries the request's
  // "Proxy:" header under that name.
  if (!value && name != "http_proxy") {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    value = value_of(upper);
  }
  if (!value) value = value_of("all_proxy");
  if (!value) value = value_of("ALL_PROXY");
  return value;
}

// The same choice, without the name of the variable it came from.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const ProxyEnvironment& env) {
  auto chosen = choose_proxy(scheme, host, env);
  if (!chosen) return std::nullopt;
  return std::move(chosen->url);
}

// Host and port only; no text built from this holds credentials or a path.
std::string ProxyAddress::endpoint() const { return host + ":" + std::to_string(port); }

// The URL handed to libcurl: the scheme, host and port and nothing else of what the variable held.
std::string ProxyAddress::url() const { return scheme + "://" + endpoint(); }

std::variant<ProxyAddress, std::string> read_proxy_address(const ChosenProxy& proxy) {
  const std::string unreadable = "The proxy address in " + proxy.variable + " cannot be read.";
  // CURLU_GUESS_SCHEME lets a value without a scheme, such as "proxy:3128", be parsed at all.
  const auto url = CurlUrl::parse(proxy.url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (!url) return unreadable;
  // An "@" outside the user information libcurl reads: what it takes for the host and port is
  // part of the credentials.
  for (const CURLUPart part : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    if (const auto text = url->part(part); text && text->find('@') != std::string::npos) return unreadable;
  }
  ProxyAddress out;
  auto scheme = url->part(CURLUPART_SCHEME);
  auto host = url->part(CURLUPART_HOST);
  // A URL without a host, or with an empty one, counts as unreadable.
  if (!scheme || !host || host->empty()) return unreadable;
  out.scheme = ascii_lowercase(*scheme);
  // A name beyond ASCII is looked up, given to libcurl and named in its ASCII form.
  HostReading read = read_decoded_host(*host);
  if (!read.ascii) return "The proxy address in " + proxy.variable + " names a host that " + refusal_words(read.refusal) + ".";
  out.host = std::move(*read.ascii);
  // Any other scheme is refused here instead of being handed to libcurl.
  static constexpr std::string_view kSchemes[] = {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), out.scheme) == std::end(kSchemes)) {
    return "The proxy address in " + proxy.variable +
           " names a scheme that is not supported for a proxy (http, https, socks, socks4, socks4a, socks5 or "
           "socks5h).";
  }
  // libcurl takes a SOCKS proxy at "localhost" with a path for one on a Unix socket.
  if (out.scheme.starts_with("socks") && ascii_iequals(out.host, "localhost")) {
    // A path of exactly "/", or none, still counts as a network proxy; any other path is refused.
    if (const auto path = url->part(CURLUPART_PATH); path && *path != "/") {
      return "The proxy address in " + proxy.variable + " names a proxy on a local socket, which is not supported.";
    }
  }
  // Only https defaults to 443; every other accepted scheme, http included, defaults to 1080
  // unless the URL gives a port.
  out.port = out.scheme == "https" ? 443 : 1080;
  if (const auto port = url->part(CURLUPART_PORT)) {
    const auto number = port_number(*port);
    if (!number) return unreadable;
    out.port = *number;
  }
  if (auto user = url->part(CURLUPART_USER)) {
    // Kept as the URL writes them: libcurl decodes its credential options itself (control
    // characters included), as it decodes a proxy URL's. Decoded here only to be judged.
    ProxyAddress::Credentials credentials{std::move(*user), {}};
    if (auto password = url->part(CURLUPART_PASSWORD)) credentials.password = std::move(*password);
    // A written "%00" in either part decodes to NUL and is refused before anything is sent.
    if (url::percent_decode(credentials.user).find('\0') != std::string::npos ||
        url::percent_decode(credentials.password).find('\0') != std::string::npos) {
      return "The proxy address in " + proxy.variable +
             " holds a user name or password with a NUL character, which cannot be sent.";
    }
    out.credentials = std::move(credentials);
  }
  return out;
}

// True when decoding twice gives more than decoding once. For example, "%2541" decodes to "%41"
// and then to "A", while "p%40ss" decodes to "p@ss" and stays that way.
bool second_decoding_changes(const ProxyAddress::Credentials& credentials) {
  const auto changes = [](std::string_view written) {
    const std::string once = url::percent_decode(written);
    return url::percent_decode(once) != once;
  };
  return changes(credentials.user) || changes(credentials.password);
}

// socks5 takes an address of either family, and socks4 and socks take IPv4 only. Every other
// accepted scheme (http, https, socks4a, socks5h) is given the name and resolves it itself.
ProxyAsks proxy_asks_for(const ProxyAddress& proxy) {
  if (proxy.scheme == "socks5") return ProxyAsks::Address;
  if (proxy.scheme == "socks4" || proxy.scheme == "socks") return ProxyAsks::Ipv4Address;
  return ProxyAsks::Name;
}

// "localhost", any name ending in ".localhost" and either one with a trailing dot, in any case,
// mean loopback without a lookup. "notlocalhost" does not qualify, because the suffix needs its
// dot.
std::optional<std::vector<IpAddress>> this_machine_addresses(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto ends_with = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
  };
  if (!ascii_iequals(name, "localhost") && !ends_with(".localhost")) return std::nullopt;
  return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1), *IpAddress::parse("::1")};
}

ProxiedDestination judge_proxied_destination(std::string_view host, std::uint16_t port, ProxyAsks asks,
                                             const ProxiedLookup& lookup) {
  using Verdict = ProxiedDestination::Verdict;
  const std::string_view bare = without_brackets(host);
  if (const auto ip = IpAddress::parse(bare)) {
    // An IPv6 literal cannot be handed to an IPv4-only proxy, so it gets NoIpv4 while still
    // carrying the address for the text.
    if (asks == ProxyAsks::Ipv4Address && ip->v6) return {Verdict::NoIpv4, {*ip}, std::nullopt};
    return {Verdict::Judge, {*ip}, std::nullopt};
  }
  const std::string name = ascii_lowercase(bare);
  ProxiedDestination out;
  if (auto own = this_machine_addresses(name)) {
    out.addresses = std::move(*own);
  } else {
    BoundedLookup found = lookup(name, port);
    // A lookup that timed out, found no free slot or could not start a thread leaves the
    // destination unjudged. Its end and waiting state are passed back so the failure can say so.
    if (found.end != BoundedLookup::End::Answered) {
      out.verdict = Verdict::NotLookedUp;
      out.lookup_end = found.end;
      out.lookup_waiting = found.waiting;
      return out;
    }
    out.addresses = std::move(found.addresses);
  }
  // With no address, a name that is not local stays at ProxiedDestination's default verdict for a
  // proxy that takes names, and goes to the proxy.
  if (out.addresses.empty()) {
    // A local name names this machine's network, which the proxy's is not.
    if (is_local_name(name)) out.verdict = Verdict::Refused;
    else if (asks != ProxyAsks::Name) out.verdict = Verdict::Unresolved;
    return out;
  }
  if (asks != ProxyAsks::Name) out.pinned = out.addresses.front();
  if (asks == ProxyAsks::Ipv4Address) {
    const auto v4 = std::find_if(out.addresses.begin(), out.addresses.end(), [](const IpAddress& ip) { return !ip.v6; });
    if (v4 == out.addresses.end()) {
      out.verdict = Verdict::NoIpv4;
      out.pinned.reset();
      return out;
    }
    out.pinned = *v4;
  }
  return out;
}

std::string without_proxy_credentials(std::string text, std::string_view proxy_url) {
  for (const std::string_view userinfo : userinfo_readings(proxy_url)) {
    replace_all(text, std::string(userinfo) + "@", "***@");
    replace_all(text, url::percent_decode(userinfo) + "@", "***@");
  }
  return text;
}

// The reason is appended in parentheses only when it is non-empty; the text names the endpoint
// only.
std::string proxy_unreachable_text(const ProxyAddress& proxy, std::string_view reason) {
  std::string text = "The proxy at " + proxy.endpoint() + " could not be reached";
  if (!reason.empty()) text += " (" + std::string(reason) + ")";
  return text + ".";
}

std::string socks4_needs_ipv4_text(const ProxyAddress& proxy, std::string_view destination) {
  return "The SOCKS4 proxy at " + proxy.endpoint() + " takes only IPv4 addresses, and none was found for " +
         std::string(destination) + ".";
}

std::string proxy_unresolved_text(const ProxyAddress& proxy) { return "Could not resolve proxy: " + proxy.host + "."; }

// The wording depends on whether the URL carried credentials: ones refused, or none given to a
// proxy that wants them.
std::string proxy_credentials_text(const ProxyAddress& proxy) {
  if (proxy.credentials) return "The proxy at " + proxy.endpoint() + " did not take the credentials given (407).";
  return "The proxy at " + proxy.endpoint() + " asks for credentials (407).";
}

// The status is the proxy's answer to the tunnel request.
std::string proxy_refused_text(const ProxyAddress& proxy, long status) {
  return "The proxy at " + proxy.endpoint() + " refused the connection to the site (status " + std::to_string(status) +
         ").";
}

std::string proxy_closed_text(const ProxyAddress& proxy) {
  return "The proxy at " + proxy.endpoint() + " closed the connection without an answer.";
}

std::string proxy_failed_text(const ProxyAddress& proxy, std::string_view detail) {
  std::string text = "The proxy at " + proxy.endpoint() + " did not pass the request on";
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text + ".";
}

std::string proxy_unusable_text(const ProxyAddress& proxy, std::string_view detail) {
  std::string text = "The proxy at " + proxy.endpoint() + " cannot be used";
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text + ".";
}

// The proxy was reached, but the site behind it gave nothing within the limit.
std::string proxy_silent_text(const ProxyAddress& proxy, std::chrono::milliseconds limit) {
  return "The website did not respond through the proxy at " + proxy.endpoint() + " within " + duration_words(limit) +
         ".";
}

// The time ran out while connecting to the proxy itself.
std::string proxy_timeout_text(const ProxyAddress& proxy, std::chrono::milliseconds limit) {
  return "The proxy at " + proxy.endpoint() + " could not be reached within " + duration_words(limit) + ".";
}

// The proxy was connected to but sent no answer within the limit.
std::string proxy_unanswered_text(const ProxyAddress& proxy, std::chrono::milliseconds limit) {
  return "The proxy at " + proxy.endpoint() + " did not answer within " + duration_words(limit) + ".";
}

}  // namespace palvin::net
