// The command dispatcher: matches a command name and starts its body.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.hpp"

namespace palvin {

struct CommandReply {
  bool ok = false;
  // ok: the value as JSON text; otherwise the rejection as JSON text (a JSON string for
  // argument and unknown-command refusals, or the AppError object).
  std::string json;
};

// Answers get_governor_state at once on the calling thread; runs every other body as a
// task on the runtime. Returns false (after rejecting with "Command <name> not found")
// when the name is not a command.
bool dispatch_command(CommandContext& core, std::string_view name, std::string_view args_json,
                      std::function<void(CommandReply)> on_done);

// Every command name, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace palvin
