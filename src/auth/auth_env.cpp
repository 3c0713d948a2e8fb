// Sign-in services from the service configuration.
#include "auth/auth_env.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "auth/file_store.hpp"
#include "auth/keyring_store.hpp"
#include "auth/memory_store.hpp"

namespace palvin::auth {

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path application_resource_dir(const std::filesystem::path& exe_dir) {
  if (exe_dir.empty()) return {};
  std::error_code ec;
  const auto installed = exe_dir.parent_path() / "share" / std::string(kInstalledResourceFolder);
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return exe_dir;
}

AuthEnv make_auth_env(const ServiceConfig& services) {
  AuthEnv env;
  env.config_file = services.auth_config_file;
  env.resource_dir =
      services.resource_dir.empty() ? application_resource_dir(executable_dir()) : services.resource_dir;
  std::error_code ec;
  env.working_dir = std::filesystem::current_path(ec);
  env.hosted_origin = services.idp_hosted_url;
  env.issuer_origin = services.idp_issuer_url;
  env.http.extra_ca_file = services.extra_ca_file;
  env.http.connect_to = services.connect_to;
  env.http.proxy_environment = services.proxy_environment;
  if (services.credential_store_dir) {
    env.store = std::make_shared<FileCredentialStore>(*services.credential_store_dir);
  } else if (services.desktop_keyring) {
    env.store = std::make_shared<KeyringStore>();
  } else {
    env.store = std::make_shared<MemoryCredentialStore>();
  }
  env.launcher = services.browser_command ? command_browser_launcher(*services.browser_command)
                                          : default_browser_launcher();
  if (services.unix_time) env.unix_now = services.unix_time;
  env.sleep = [sleep = services.sleep](std::chrono::milliseconds d) {
    if (sleep) {
      sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  };
  env.error_line = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  return env;
}

}  // namespace palvin::auth
