// AuthSession: the session view the interface shows, built from the held session and the
// configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/auth_config.hpp"
#include "auth/stored_session.hpp"

namespace palvin::auth {

struct AuthSession {
  bool authenticated = false;
  bool configured = false;
  std::optional<std::string> email;
  std::vector<std::string> groups;

  bool operator==(const AuthSession&) const = default;
};

// Signed in whenever a session is held (expired or not); `configured` is then true too.
// Signed out: configured only when a configuration is loaded and usable.
AuthSession build_auth_session(const std::optional<StoredSession>& session, const std::optional<AuthConfig>& config);

// {"authenticated","configured","email","groups"} in that order.
std::string serialize_auth_session(const AuthSession& view);

}  // namespace palvin::auth
