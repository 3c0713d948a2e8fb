// The sign-in configuration (resources/auth.json): where it is found, how it is read, and
// whether it can be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace palvin::auth {

// The five values of auth.json, held exactly as written.
struct AuthConfig {
  std::string cognito_region;
  std::string cognito_user_pool_id;
  std::string cognito_client_id;
  std::string cognito_domain;
  std::string redirect_uri;

  bool operator==(const AuthConfig&) const = default;
};

// Largest configuration file read.
inline constexpr std::uintmax_t kMaxAuthConfigBytes = 64 * 1024;

// The text whose presence in the pool or client id marks an unfilled placeholder.
inline constexpr std::string_view kPlaceholder = "REPLACE_ME";

// Parses the file's text. The error's text() is the JSON reader's text.
Result<AuthConfig> parse_auth_config(std::string_view text);

// The candidate paths, first match wins: the explicit file when given (and then only it),
// else <resource_dir>/resources/auth.json, else <working_dir>/resources/auth.json.
std::vector<std::filesystem::path> auth_config_candidates(const std::optional<std::filesystem::path>& explicit_file,
                                                          const std::filesystem::path& resource_dir,
                                                          const std::filesystem::path& working_dir);

// Finds, reads and parses the configuration. The first candidate whose metadata can be read
// is used, even when reading it then fails. The error's text() is the one-line reason
// ("auth.json configuration not found", the system's read error, or the reader's text).
Result<AuthConfig> load_auth_config(const std::vector<std::filesystem::path>& candidates);

// Whether the configuration can start a sign-in: pool and client ids neither blank nor
// holding the placeholder, a domain that is not blank, and a redirect URI that is an
// absolute URL whose host passes is_loopback_host (localhost, [::1] or 127.0.0.0/8).
bool is_configured(const AuthConfig& config);

}  // namespace palvin::auth
