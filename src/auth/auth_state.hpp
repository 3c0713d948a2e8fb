// AuthState: the sign-in state of the process (held session, configuration, sign-in in
// progress) behind the one lock every sign-in operation holds for its whole run, and
// AuthEnv, the services sign-in uses (store, browser, provider addresses, clock, sleep).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/auth_config.hpp"
#include "auth/browser_launcher.hpp"
#include "auth/callback_listener.hpp"
#include "auth/credential_store.hpp"
#include "auth/stored_session.hpp"
#include "auth/token_exchange.hpp"
#include "core/result.hpp"

namespace palvin::auth {

struct AuthEnv {
  // auth.json: only this file when set; else <resource_dir>/resources/auth.json, then
  // <working_dir>/resources/auth.json.
  std::optional<std::filesystem::path> config_file;
  std::filesystem::path resource_dir;
  std::filesystem::path working_dir;

  // Origins replacing the provider's hosted sign-in origin and user-pool service origin.
  std::optional<std::string> hosted_origin;
  std::optional<std::string> issuer_origin;

  IdpHttp http;
  std::shared_ptr<CredentialStore> store;
  std::shared_ptr<BrowserLauncher> launcher;

  // Wall clock in Unix seconds, and the wait between callback checks.
  std::function<std::int64_t()> unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // One line of standard error (start-up problems), without its line break.
  std::function<void(std::string_view)> error_line;

  int callback_checks = 120;
  std::chrono::milliseconds callback_interval{500};
};

// A sign-in in progress.
struct PendingLogin {
  std::string code_verifier;
  std::string state;
  std::string redirect_uri;
  std::shared_ptr<CallbackSlot> callback_result;
  std::unique_ptr<CallbackTask> callback_task;
};

class AuthState {
 public:
  explicit AuthState(AuthEnv env) : env_(std::move(env)) {}

  // Held by each sign-in operation from its start to its result.
  std::mutex& lock() { return mu_; }
  const AuthEnv& env() const { return env_; }

  // The members below are read and changed only under lock().
  std::optional<StoredSession> session;
  std::optional<AuthConfig> config;
  std::unique_ptr<PendingLogin> pending;

 private:
  std::mutex mu_;
  AuthEnv env_;
};

// Start-up: finds and reads the configuration, loads the stored session (only when the
// configuration was read), and builds the state. Problems become one line each through
// env.error_line; it never fails.
std::unique_ptr<AuthState> init_auth_state(AuthEnv env);

// The loaded configuration, or `ServiceUnavailable` "Authentication is unavailable: invalid
// bundled configuration." when none was loaded. Caller holds the lock.
Result<AuthConfig> require_auth_config(const AuthState& state);

}  // namespace palvin::auth
