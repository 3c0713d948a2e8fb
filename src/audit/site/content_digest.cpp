// Normalised body-text digests and title keys for duplicate detection.
#include "audit/site/content_digest.hpp"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

#include "core/text.hpp"

namespace palvin::audit {
namespace {

// Decodes the UTF-8 code point that starts at byte offset `i` and moves `i` past it. A malformed
// sequence, which U8_NEXT reports as a negative value, comes back as U+FFFD. That character is not
// alphanumeric, so the digest treats it as a separator.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t idx = static_cast<std::int32_t>(i);
  U8_NEXT(p, idx, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? 0xFFFD : c;
}

// ASCII is settled here without ICU calls. Above ASCII, a character counts when it has the
// Alphabetic property or falls in one of the three numeric general categories.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Feeds the hash through a small fixed buffer so that each character is not one call.
class HashSink {
 public:
  // The context is freed through EVP_MD_CTX_free when the sink goes. SHA-256 is set up once here,
  // and `finish` closes the digest.
  HashSink() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void put(UChar32 c) {
    // The check leaves room for a four-byte UTF-8 sequence before each append, because
    // U8_APPEND_UNSAFE writes without bounds checks.
    if (used_ + 4 > buf_.size()) flush();
    U8_APPEND_UNSAFE(buf_.data(), used_, c);
  }
  // Bytes still in the buffer are hashed before the digest is finalised. SHA-256 always yields 32
  // bytes, so `len` is not read.
  std::array<unsigned char, 32> finish() {
    flush();
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    return out;
  }

 private:
  void flush() {
    if (used_ > 0) EVP_DigestUpdate(ctx_.get(), buf_.data(), used_);
    used_ = 0;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t used_ = 0;
};

}  // namespace

// Each byte becomes two digits, high nibble first. For example, 0x3a gives "3a".
std::string BodyDigest::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : sha256) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// `pending_space` turns true on a separator only after some alphanumeric has been seen, so leading
// separators add nothing. Each run of separators becomes one space, written before the next
// alphanumeric or at the end. For example, "  Hello, World!" hashes "hello world ".
BodyDigest digest_body_text(std::string_view text) {
  HashSink sink;
  BodyDigest out;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next_code_point(text, i);
    if (!is_alphanumeric(c)) {
      pending_space = out.alphanumerics > 0;
      continue;
    }
    if (pending_space) {
      sink.put(' ');
      pending_space = false;
    }
    ++out.alphanumerics;
    if (c < 0x80) {
      // ASCII capitals are lowered by adding 32, the gap between 'A' and 'a'.
      sink.put(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {
      // The one letter whose full lower-case mapping is two characters.
      sink.put('i');
      sink.put(0x307);
    } else {
      // u_tolower gives the single-character lower-case mapping.
      sink.put(u_tolower(c));
    }
  }
  if (pending_space) sink.put(' ');
  out.sha256 = sink.finish();
  return out;
}

std::optional<BodyDigest> content_group_digest(std::string_view body_text) {
  BodyDigest d = digest_body_text(body_text);
  if (d.alphanumerics < kMinDigestAlphanumerics) return std::nullopt;
  return d;
}

std::optional<std::string> title_group_key(std::string_view title) {
  const std::string_view trimmed = trim_unicode_space(title);
  if (trimmed.empty()) return std::nullopt;
  return ascii_lowercase(trimmed);
}

}  // namespace palvin::audit
