// Host parsing: IPv6 literals, opaque hosts of non-special URLs, domains and IPv4 numbers.
#include <cstring>

#include "url/detail.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::url::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hex digit, so callers only need to test for d < 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values at or above this cannot be any part of an address; parsing saturates here.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// One part of an IPv4 address. Nothing on failure; an empty part after a prefix ("0x")
// reads as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex. Otherwise a leading "0" followed by at least one more
  // character selects octal, so "0" alone stays decimal and "010" reads as 8.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int d;
    if (radix == 16) {
      d = hex_digit(c);
    } else {
      d = is_digit(c) ? c - '0' : -1;
      if (radix == 8 && d >= 8) d = -1;
    }
    if (d < 0) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Clamping stops the multiply from overflowing on long digit runs. A clamped value is still
    // above every limit parse_ipv4 checks, so that part is refused later.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Looks only at the last dot-separated label, after dropping one trailing dot. For example, "a.1."
// gives "1", which is true; "a.0x" parses to 0, which is true; "a.b" is false.
bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
    if (host.empty()) return false;  // "." alone: one empty part
  }
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // A digits-only label counts even when it is not a valid number, such as "09" (octal with a 9).
  // Such a host is therefore sent to parse_ipv4 and refused there.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  // One trailing dot is ignored, unless the input is a lone ".".
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is even parsed.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part may fill every byte not taken by earlier parts. With count 2 the limit is 1<<24,
  // so "1.65535" gives 0x0100FFFF and "1.16777216" fails.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  // Earlier parts fill the high bytes in order, with part i shifted left by 24 - 8i bits.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = (address >> shift) & 0xFF;
    if (octet >= 100) *p++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *p++ = static_cast<char>('0' + octet / 10 % 10);
    *p++ = static_cast<char>('0' + octet % 10);
    if (shift) *p++ = '.';
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  // piece counts the 16-bit groups written so far. compress holds the piece index recorded at
  // "::", or -1 when there is none.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading ":" is accepted only as "::". Here piece and compress both become 1, and the swap at
  // the end moves the pieces written from compress onward to the tail.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // A ":" at the start of a piece follows the one already consumed after the previous piece, so
    // together they form "::". A second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read. A fifth digit is neither ":" nor ".", so it fails at the
    // check further down.
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A "." after hex digits means those digits began a dotted IPv4 tail. Rewind to them and
    // reread as decimal; the tail needs two pieces, so piece must be at most 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers fill one 16-bit piece, so "192.168" becomes 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" at the very end fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end. For "1::2", the 2 lands in address[2] with
  // compress 2 and piece 3. One swap moves it to address[7], giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of zero pieces, when it is at least two long.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // At index 0, "::" supplies both colons; elsewhere the previous piece already wrote one.
      // Skipping the rest of the run also skips its separators. For example, 1:0:0:0:0:0:0:2
      // prints "1::2".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Hex digits are written without leading zeros but always at least one digit, so 0x00AB prints
    // "ab" and 0 prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

// Fails on any forbidden host code point. Otherwise only the C0 control set is percent-encoded;
// other bytes, including non-ASCII ones, are kept as given.
bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
  out.clear();
  percent_encode_append(out, input, EncodeSet::C0Control);
  return true;
}

// Brackets mean IPv6 whatever is_opaque says. Opaque hosts skip domain processing. Everything else
// goes through percent-decoding, domain_to_ascii and then the IPv4 check. out may hold partial
// text after a false return.
bool parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    out.clear();
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    kind = HostKind::Ipv6;
    return true;
  }
  if (is_opaque) {
    if (!parse_opaque_host(input, out)) return false;
    kind = out.empty() ? HostKind::Empty : HostKind::Opaque;
    return true;
  }
  bool ok;
  // Without a "%" there is nothing to decode, so the copy made by percent_decode is skipped.
  if (input.find('%') == std::string_view::npos) {
    ok = domain_to_ascii(input, out);
  } else {
    ok = domain_to_ascii(percent_decode(input), out);
  }
  if (!ok) return false;
  // A domain whose last label is numeric must be a valid IPv4 address. So "example.1" fails
  // outright instead of becoming a domain.
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return false;
    out.clear();
    serialize_ipv4(*address, out);
    kind = HostKind::Ipv4;
    return true;
  }
  kind = HostKind::Domain;
  return true;
}

bool is_windows_drive_letter(std::string_view s) {
  // OR-ing with 0x20 folds ASCII upper case to lower for the letter test. "C|" counts as a drive
  // letter here, but only "C:" counts as normalised.
  return s.size() == 2 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  // A drive letter followed by a path, query or fragment delimiter still counts: "c:/x" does,
  // "c:x" does not.
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

}  // namespace palvin::url::detail
