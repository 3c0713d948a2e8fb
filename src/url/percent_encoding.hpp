// Percent-encoding and -decoding with the URL Standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace palvin::url {

// Each set contains the one before it plus a few more ASCII characters; every set contains
// the C0 controls and all bytes above 0x7E (so UTF-8 text is encoded byte by byte).
enum class EncodeSet : unsigned char {
  C0Control,       // C0 controls and non-ASCII
  Fragment,        // + space " < > `
  Query,           // C0 + space " # < >
  SpecialQuery,    // query + '
  Path,            // query + ? ` { }
  Userinfo,        // path + / : ; = @ [ \ ] ^ |
  Component,       // userinfo + $ % & + ,
  FormUrlencoded,  // component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, writing each byte of `set` as "%XX" (upper-case hex). With
// `space_as_plus`, a space is written as "+" instead.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set);

// Replaces every "%XX" (two hex digits) by its byte; any other "%" stays as it is.
// The result is bytes: it need not be valid UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace palvin::url
