// Runs the building of the application context on a short-lived thread with its own,
// larger stack, and reports how that went.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "startup/app_context.hpp"

namespace palvin::startup {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<AppContext> context;
  // Set when the thread could not be created: the operating system's error text.
  std::optional<std::string> spawn_error;
  // Set when the builder failed on the thread: what it reported.
  std::optional<std::string> panic;
};

// Starts a thread with a stack of `stack_bytes`, runs `build` on it and joins it.
ContextBuild build_context_on_thread(const std::function<AppContext()>& build,
                                     std::size_t stack_bytes = kContextThreadStack);

}  // namespace palvin::startup
