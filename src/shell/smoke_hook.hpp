// Self test of a running window, for the window smoke test only: compiled only into builds
// with the CMake option PALVIN_WINDOW_SELF_TEST, never into an installed binary. Active only
// when PALVIN_SMOKE_SCRIPT names a file at start:
//   1. after the application page has loaded, the file's text runs in the page as the
//      body of an async function (it calls the real bridge); its JSON result goes to
//      PALVIN_SMOKE_OUT as {"app": …};
//   2. on SIGUSR1, if PALVIN_SMOKE_FOREIGN_SCRIPT names a file, a page of another origin
//      is loaded and that file runs in it; the result is added as "foreign";
//   3. the window then closes.
// It only observes: the bridge applies its own origin check to every page.
#pragma once

namespace palvin::shell {

class AppWindow;

void install_smoke_hook_from_env(AppWindow& window);

}  // namespace palvin::shell
