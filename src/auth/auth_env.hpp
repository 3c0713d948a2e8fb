// The sign-in services of the application and the dev host, formed from ServiceConfig:
// the desktop keyring or a file store, the default browser or a command, provider origins.
#pragma once

#include "auth/auth_state.hpp"
#include "core/service_config.hpp"

namespace palvin::auth {

AuthEnv make_auth_env(const ServiceConfig& services);

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_dir();

}  // namespace palvin::auth
