// Addresses of the identity provider formed from the configuration: the hosted sign-in
// origin (authorize and token endpoints) and the user pool's issuer (key set).
#pragma once

#include <optional>
#include <string>

#include "auth/auth_config.hpp"

namespace palvin::auth {

// https://<domain>.auth.<region>.amazoncognito.com, or the override origin.
std::string hosted_origin(const AuthConfig& config, const std::optional<std::string>& override_origin);
// https://cognito-idp.<region>.amazonaws.com/<pool id>, or <override origin>/<pool id>.
std::string issuer_url(const AuthConfig& config, const std::optional<std::string>& override_origin);

std::string authorize_endpoint(const std::string& hosted);
std::string token_endpoint(const std::string& hosted);
std::string jwks_url(const std::string& issuer);

}  // namespace palvin::auth
