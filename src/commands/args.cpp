// Argument lookup of the command layer.
#include "commands/args.hpp"

namespace palvin {

const json::Json& Args::lookup(std::string_view key, bool required) const {
  static const json::Json kNull = nullptr;
  if (args_ == nullptr) {
    throw ArgError(message(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                            command_, key)));
  }
  auto it = args_->find(key);
  if (it == args_->end()) {
    if (required) {
      throw ArgError(message(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return kNull;
  }
  return *it;
}

}  // namespace palvin
