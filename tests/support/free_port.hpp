// A free loopback port for test listeners.
#pragma once

namespace palvin::testing {

// A free port on 127.0.0.1 (bound and released at once).
int free_port();

}  // namespace palvin::testing
