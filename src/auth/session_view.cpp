// The session view and its JSON form.
#include "auth/session_view.hpp"

#include "core/json_write.hpp"

namespace palvin::auth {

AuthSession build_auth_session(const std::optional<StoredSession>& session, const std::optional<AuthConfig>& config) {
  AuthSession v;
  if (session) {
    v.authenticated = true;
    v.configured = true;
    v.email = session->email;
    v.groups = session->groups;
  } else {
    v.configured = config.has_value() && is_configured(*config);
  }
  return v;
}

std::string serialize_auth_session(const AuthSession& view) {
  JsonWriter w;
  w.begin_object();
  w.key("authenticated").boolean(view.authenticated);
  w.key("configured").boolean(view.configured);
  w.key("email").opt_string(view.email);
  w.key("groups").begin_array();
  for (const auto& g : view.groups) w.string(g);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace palvin::auth
