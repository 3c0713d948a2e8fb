// Opening the authorize URL in a browser: the desktop's default handler (GIO), or, in the
// dev host, a given command run with the URL as its one argument.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace palvin::auth {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Hands the URL over and returns; the error's text() is the launcher's reason.
  virtual Status open(std::string_view url) = 0;
};

// The user's default browser through g_app_info_launch_default_for_uri.
std::shared_ptr<BrowserLauncher> default_browser_launcher();

// Runs `command` (split into words like a shell would, but never through a shell) with the
// URL appended as its last argument, without waiting for it to end. Fails when the command
// cannot be parsed or started.
std::shared_ptr<BrowserLauncher> command_browser_launcher(std::string command);

}  // namespace palvin::auth
