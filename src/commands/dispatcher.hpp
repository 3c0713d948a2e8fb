// The command dispatcher: matches a command name and starts its body.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.hpp"
#include "core/command_value.hpp"

namespace palvin {

struct CommandReply {
  bool ok = false;
  // ok: the value as JSON text; otherwise the rejection as JSON text (a JSON string for
  // argument and unknown-command refusals, or the AppError object).
  std::string json;
};

// Answers get_governor_state at once on the calling thread; runs every other body as a
// task on the runtime: the sign-in commands on its sign-in lane (one at a time), the bodies
// that wait on remote servers (check_backlink, lookup_domain, start_backlink_discovery) on
// its network lane, the rest on its store lane. A body that throws rejects the call, so
// every call is answered exactly once. Returns false (after rejecting with "Command <name> not found")
// when the name is not a command.
bool dispatch_command(CommandContext& core, std::string_view name, std::string_view args_json,
                      std::function<void(CommandReply)> on_done);

// The reply of one body: its value, its AppError as JSON, an argument refusal as a JSON
// string, and for anything else it throws an AppError (InsufficientResources for lack of
// memory, otherwise Io "The command failed unexpectedly." with the exception's text).
CommandReply guarded_reply(const std::function<CommandValue()>& body);

// Every command name, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace palvin
