// Shared pieces of the sign-in tests: an AuthEnv on a temporary folder with a file store,
// the fake provider's origins, recording or browsing launchers and a counting sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/file_store.hpp"
#include "auth/sign_in.hpp"
#include "support/fake_identity_provider.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {

// Remembers every URL; optionally fails.
class RecordingLauncher final : public auth::BrowserLauncher {
 public:
  Status open(std::string_view url) override {
    std::lock_guard lk(mu);
    urls.emplace_back(url);
    if (fail_with) return AppError::io(*fail_with);
    return {};
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return urls;
  }
  std::optional<std::string> fail_with;

 private:
  std::mutex mu;
  std::vector<std::string> urls;
};

// Acts as a browser that signs in at once; keeps the callback's answer.
class BrowsingLauncher final : public auth::BrowserLauncher {
 public:
  Status open(std::string_view url) override {
    std::lock_guard lk(mu);
    urls.emplace_back(url);
    answers.push_back(browse(std::string(url)));
    return {};
  }
  std::string last_answer() {
    std::lock_guard lk(mu);
    return answers.empty() ? std::string() : answers.back();
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return urls;
  }

 private:
  std::mutex mu;
  std::vector<std::string> urls;
  std::vector<std::string> answers;
};

// A store whose operations can be made to fail.
class FlakyStore final : public auth::CredentialStore {
 public:
  explicit FlakyStore(std::filesystem::path dir) : inner(std::move(dir)) {}
  Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    if (fail_read) return AppError::io(*fail_read);
    return inner.read(s, a);
  }
  Status write(std::string_view s, std::string_view a, std::string_view t) override {
    if (fail_write) return AppError::io(*fail_write);
    return inner.write(s, a, t);
  }
  Result<bool> remove(std::string_view s, std::string_view a) override {
    if (fail_remove) return AppError::io(*fail_remove);
    return inner.remove(s, a);
  }
  auth::FileCredentialStore inner;
  std::optional<std::string> fail_read, fail_write, fail_remove;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A configuration text for the provider, the callback on `port` of 127.0.0.1.
inline std::string config_json(const FakeIdentityProvider& idp, int port, std::string client_id = "") {
  return R"({"cognito_region":"eu-test-1","cognito_user_pool_id":")" + idp.pool_id() +
         R"(","cognito_client_id":")" + (client_id.empty() ? idp.client_id() : client_id) +
         R"(","cognito_domain":"palvin-test","redirect_uri":"http://127.0.0.1:)" + std::to_string(port) +
         R"(/callback"})";
}

struct AuthRig {
  TempDir dir;
  FakeIdentityProvider idp;
  int port = free_port();
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(dir.path() / "store");
  std::shared_ptr<RecordingLauncher> recorder = std::make_shared<RecordingLauncher>();
  std::shared_ptr<BrowsingLauncher> browser = std::make_shared<BrowsingLauncher>();
  std::vector<std::string> error_lines;
  std::atomic<int> sleeps{0};
  std::atomic<long long> slept_ms{0};

  AuthRig() { write_file(dir.path() / "auth.json", config_json(idp, port)); }

  // An env that signs in through the browsing launcher unless `launcher` is given.
  auth::AuthEnv env(std::shared_ptr<auth::BrowserLauncher> launcher = nullptr) {
    auth::AuthEnv e;
    e.config_file = dir.path() / "auth.json";
    e.hosted_origin = idp.origin();
    e.issuer_origin = idp.origin();
    e.store = store;
    e.launcher = launcher ? launcher : browser;
    e.error_line = [this](std::string_view l) { error_lines.emplace_back(l); };
    e.sleep = [this](std::chrono::milliseconds d) {
      ++sleeps;
      slept_ms += d.count();
    };
    e.http.timeout = std::chrono::milliseconds(5'000);
    return e;
  }
  std::unique_ptr<auth::AuthState> state(std::shared_ptr<auth::BrowserLauncher> launcher = nullptr) {
    return auth::init_auth_state(env(std::move(launcher)));
  }
};

}  // namespace palvin::testing
