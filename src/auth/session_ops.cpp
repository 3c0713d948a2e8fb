// Session view and sign-out.
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"

namespace palvin::auth {

AuthSession get_auth_session(AuthState& state) {
  std::lock_guard lk(state.lock());
  return build_auth_session(state.session, state.config);
}

Result<AuthSession> logout(AuthState& state) {
  std::lock_guard lk(state.lock());
  if (!state.env().store) return AppError::io("no credential store");
  PALVIN_TRY_STATUS(delete_session(*state.env().store));
  state.session.reset();
  state.pending.reset();  // stops its callback task
  return build_auth_session(state.session, state.config);
}

}  // namespace palvin::auth
