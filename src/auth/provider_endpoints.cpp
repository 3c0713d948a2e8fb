// Provider addresses.
#include "auth/provider_endpoints.hpp"

namespace palvin::auth {
namespace {

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string hosted_origin(const AuthConfig& c, const std::optional<std::string>& override_origin) {
  if (override_origin) return without_trailing_slash(*override_origin);
  return "https://" + c.cognito_domain + ".auth." + c.cognito_region + ".amazoncognito.com";
}

std::string issuer_url(const AuthConfig& c, const std::optional<std::string>& override_origin) {
  const std::string origin = override_origin ? without_trailing_slash(*override_origin)
                                             : "https://cognito-idp." + c.cognito_region + ".amazonaws.com";
  return origin + "/" + c.cognito_user_pool_id;
}

std::string authorize_endpoint(const std::string& hosted) { return hosted + "/oauth2/authorize"; }
std::string token_endpoint(const std::string& hosted) { return hosted + "/oauth2/token"; }
std::string jwks_url(const std::string& issuer) { return issuer + "/.well-known/jwks.json"; }

}  // namespace palvin::auth
