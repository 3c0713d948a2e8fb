// Keys that site analysis groups duplicate pages by: a normalised title and a digest of
// the normalised body text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palvin::audit {

// Pages with fewer alphanumeric characters of body text join no content group.
inline constexpr std::size_t kMinDigestAlphanumerics = 500;

struct BodyDigest {
  std::array<unsigned char, 32> sha256{};
  std::size_t alphanumerics = 0;

  // 64 lower-case hexadecimal digits.
  std::string hex() const;
};

// SHA-256 of the body text with every alphanumeric character (Unicode alphabetic or
// numeric) lower-cased and every run of other characters after the first alphanumeric one
// written as one space (a trailing run included). The text is fed to the hash while it is
// walked; no normalised copy is built.
BodyDigest digest_body_text(std::string_view body_text);

// The digest when the text has enough alphanumeric characters to take part in duplicate
// content grouping.
std::optional<BodyDigest> content_group_digest(std::string_view body_text);

// The title trimmed of Unicode white space with its ASCII letters lower-cased; nothing when
// no character remains.
std::optional<std::string> title_group_key(std::string_view title);

}  // namespace palvin::audit
