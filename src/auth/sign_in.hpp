// The sign-in operations behind the four sign-in commands. Each takes the state's lock
// first and holds it until its result is ready.
#pragma once

#include <string>

#include "auth/auth_state.hpp"
#include "auth/session_view.hpp"
#include "core/result.hpp"

namespace palvin::auth {

// The session view; never fails, touches neither the store nor the network.
AuthSession get_auth_session(AuthState& state);

// Starts a browser sign-in: PKCE values, the loopback listener and its task, the pending
// sign-in, the browser. Returns the authorize URL.
Result<std::string> start_login(AuthState& state);

// Waits for the callback, checks the state value, exchanges the code, verifies the
// identity token, saves and keeps the session. Returns the new view.
Result<AuthSession> complete_login(AuthState& state);

// Deletes the stored session, drops the held one and ends a sign-in in progress.
Result<AuthSession> logout(AuthState& state);

}  // namespace palvin::auth
