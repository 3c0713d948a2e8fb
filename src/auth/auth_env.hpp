// The sign-in services of the application and the dev host, formed from ServiceConfig:
// the desktop keyring or a file store, the default browser or a command, provider origins.
#pragma once

#include <string_view>

#include "auth/auth_state.hpp"
#include "core/service_config.hpp"

namespace palvin::auth {

AuthEnv make_auth_env(const ServiceConfig& services);

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_dir();

// The installed application's data folder name under <prefix>/share.
inline constexpr std::string_view kInstalledResourceFolder = "zor.azuvaraveru.vadorav";

// The application's resource folder: <exe dir>/../share/<application id> when it exists (an
// installed build), else the executable's own folder (a build tree).
std::filesystem::path application_resource_dir(const std::filesystem::path& exe_dir);

}  // namespace palvin::auth
