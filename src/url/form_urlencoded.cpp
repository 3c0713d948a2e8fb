/*
 * Parses and serialises application/x-www-form-urlencoded lists. Parsing walks the input one
 * "&"-separated piece at a time and splits each piece at its first "=". Both halves then go
 * through decode_form_part, which turns "+" into a space, percent-decodes, and repairs bytes that
 * are not valid UTF-8. Serialising appends each pair with form_urlencoded_append, which writes the
 * "&" separator only when the output already holds text.
 */
#include "url/form_urlencoded.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "url/detail.hpp"
#include "url/percent_encoding.hpp"

namespace palvin::url {
namespace {

std::string decode_form_part(std::string_view part) {
  std::string plus_free(part);
  // The plus-to-space step runs before percent-decoding, so an encoded "%2B" survives as a literal
  // "+".
  std::replace(plus_free.begin(), plus_free.end(), '+', ' ');
  std::string bytes = percent_decode(plus_free);
  if (palvin::is_valid_utf8(bytes)) return bytes;
  return replace_invalid_utf8(bytes);
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs out;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
    // Empty pieces, such as those from "a&&b" or a trailing "&", give no pair at all, not a pair
    // with an empty name.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(decode_form_part(name), decode_form_part(value));
  }
  return out;
}

void form_urlencoded_append(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back('&');
  percent_encode_append(out, name, EncodeSet::FormUrlencoded, true);
  out.push_back('=');
  percent_encode_append(out, value, EncodeSet::FormUrlencoded, true);
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) form_urlencoded_append(out, name, value);
  return out;
}

}  // namespace palvin::url
