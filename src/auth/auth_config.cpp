// Reading and checking the sign-in configuration.
#include "auth/auth_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "auth/json_fields.hpp"
#include "auth/loopback.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"
#include "url/url.hpp"

namespace palvin::auth {
namespace {

// Counts only the six ASCII white-space bytes as blank, so an empty string is blank and a no-break
// space is not.
bool is_blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Only the stat call must succeed. A file that exists but cannot be opened still passes, and it
// then ends the search in load_auth_config.
bool metadata_readable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Gives, for example, "No such file or directory (os error 2)".
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Reads in 4 KiB chunks and retries reads interrupted by signals. Any other read error stops the
// loop and is reported after the descriptor is closed.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io(os_error_text(errno));
  std::string text;
  char buf[4096];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The size is checked after each chunk, so reading stops soon after the limit. A file of
    // exactly 65536 bytes is accepted, and one of 65537 is refused.
    if (text.size() > kMaxAuthConfigBytes) {
      ::close(fd);
      return AppError::io(fmt::format("auth.json is larger than {} bytes", kMaxAuthConfigBytes));
    }
  }
  ::close(fd);
  if (err != 0) return AppError::io(os_error_text(err));
  // UTF-8 is checked over the whole text only after reading ends, so a multi-byte character split
  // across chunks is not a problem.
  if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<AuthConfig> parse_auth_config(std::string_view text) {
  // Only white space may surround the object: a byte-order mark is refused.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return AppError::io("expected value at line 1, column 1");
  // Reader errors become I/O errors that carry the reader's own message, so the caller sees one
  // error type.
  try {
    const json::Json doc = json::parse_or_throw(text);
    json::expect_object(doc, "struct AuthConfig");
    AuthConfig c;
    c.cognito_region = read_string_field(doc, "cognito_region");
    c.cognito_user_pool_id = read_string_field(doc, "cognito_user_pool_id");
    c.cognito_client_id = read_string_field(doc, "cognito_client_id");
    c.cognito_domain = read_string_field(doc, "cognito_domain");
    c.redirect_uri = read_string_field(doc, "redirect_uri");
    return c;
  } catch (const json::ReadError& e) {
    return AppError::io(e.what());
  }
}

std::vector<std::filesystem::path> auth_config_candidates(const std::optional<std::filesystem::path>& explicit_file,
                                                          const std::filesystem::path& resource_dir,
                                                          const std::filesystem::path& working_dir) {
  if (explicit_file) return {*explicit_file};
  std::vector<std::filesystem::path> out;
  // An empty resource_dir is skipped, so without an explicit file the list holds one or two paths.
  if (!resource_dir.empty()) out.push_back(resource_dir / "resources" / "auth.json");
  out.push_back(working_dir / "resources" / "auth.json");
  return out;
}

Result<AuthConfig> load_auth_config(const std::vector<std::filesystem::path>& candidates) {
  // The first path that stat accepts decides the result. A read or parse failure there is returned
  // without trying later paths.
  for (const auto& path : candidates) {
    if (!metadata_readable(path)) continue;
    PALVIN_TRY(std::string text, read_text_file(path));
    return parse_auth_config(text);
  }
  return AppError::io("auth.json configuration not found");
}

bool is_configured(const AuthConfig& c) {
  // The placeholder can appear anywhere in the value: "abc-REPLACE_ME" is rejected just like the
  // placeholder on its own.
  const auto usable_id = [](const std::string& v) {
    return v.find(kPlaceholder) == std::string::npos && !is_blank(v);
  };
  // The region is never checked, and the domain only for blankness, not for the placeholder.
  if (!usable_id(c.cognito_user_pool_id) || !usable_id(c.cognito_client_id)) return false;
  if (is_blank(c.cognito_domain)) return false;
  // A redirect URI that does not parse as an absolute URL fails here before its host is looked at.
  const auto redirect = url::parse(c.redirect_uri);
  // The callback listener binds only loopback addresses, by the same rule.
  return redirect && is_loopback_host(redirect->hostname());
}

}  // namespace palvin::auth
