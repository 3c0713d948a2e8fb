// StoredSession JSON text.
#include "auth/stored_session.hpp"

#include "auth/json_fields.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"

namespace palvin::auth {

std::string serialize_stored_session(const StoredSession& s) {
  JsonWriter w;
  w.begin_object();
  w.key("access_token").string(s.access_token);
  w.key("id_token").string(s.id_token);
  w.key("refresh_token").string(s.refresh_token);
  w.key("token_type").string(s.token_type);
  w.key("expires_at").int64(s.expires_at);
  w.key("sub").string(s.sub);
  w.key("email").opt_string(s.email);
  w.key("groups").begin_array();
  for (const auto& g : s.groups) w.string(g);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<StoredSession> parse_stored_session(std::string_view text) {
  try {
    const json::Json doc = json::parse_or_throw(text);
    json::expect_object(doc, "struct StoredSession");
    StoredSession s;
    s.access_token = read_string_field(doc, "access_token");
    s.id_token = read_string_field(doc, "id_token");
    s.refresh_token = read_string_field(doc, "refresh_token");
    s.token_type = read_string_field(doc, "token_type");
    s.expires_at = json::read_i64(json::field(doc, "expires_at"));
    s.sub = read_string_field(doc, "sub");
    if (const auto* e = json::optional_field(doc, "email")) s.email = json::read_string(*e);
    const json::Json& groups = json::field(doc, "groups");
    if (!groups.is_array()) json::invalid_type(groups, "a sequence");
    for (const auto& g : groups) s.groups.push_back(json::read_string(g));
    return s;
  } catch (const json::ReadError& e) {
    return AppError::io(without_quoted_input(e.what()));
  }
}

}  // namespace palvin::auth
