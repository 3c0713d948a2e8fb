// Sign-in command bodies: the sign-in operations with their results as JSON.
#include "auth/session_view.hpp"
#include "auth/sign_in.hpp"
#include "commands/bodies.hpp"
#include "commands/command_context.hpp"
#include "core/json_write.hpp"

namespace palvin::commands {
namespace {

CommandValue view_result(Result<auth::AuthSession> r) {
  if (!r.ok()) return std::move(r).error();
  return auth::serialize_auth_session(*r);
}

}  // namespace

CommandValue get_auth_session(CommandContext& core) { return auth::serialize_auth_session(auth::get_auth_session(core.auth())); }

CommandValue start_login(CommandContext& core) {
  auto url = auth::start_login(core.auth());
  if (!url.ok()) return std::move(url).error();
  return json_quote(*url);
}

CommandValue complete_login(CommandContext& core) { return view_result(auth::complete_login(core.auth())); }

CommandValue logout(CommandContext& core) { return view_result(auth::logout(core.auth())); }

}  // namespace palvin::commands
