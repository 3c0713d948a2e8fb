// The engine's cancellable pacing wait.
#include "crawler/engine.hpp"

#include <algorithm>

namespace palvin::crawler::detail {

bool wait_until(const EngineEnv& env, Clock::time_point deadline) {
  while (true) {
    const Clock::time_point now = env.now();
    if (now >= deadline) return true;
    // Rounding up keeps the sleep above zero: 0.4 ms left sleeps 1 ms instead of spinning.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    env.sleep(std::min(rest, kPacingSlice));
    // The cancel is read only when the deadline has not yet passed, so a wait that has already
    // ended returns true.
    if (env.now() < deadline && env.cancel.cancelled()) return false;
  }
}

}  // namespace palvin::crawler::detail
