// The display variables the web view's helper processes start with.
#include "startup/display_env.hpp"

#include <cstdlib>

namespace palvin::startup {
namespace {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<EnvChange> display_env_changes(DisplayBackend backend, std::string_view opened, const DisplayEnv& current) {
  std::vector<EnvChange> changes;
  if (opened.empty()) return changes;
  switch (backend) {
    case DisplayBackend::X11:
      if (current.display != opened) changes.push_back({"DISPLAY", std::string(opened)});
      if (current.wayland_display) changes.push_back({"WAYLAND_DISPLAY", std::nullopt});
      break;
    case DisplayBackend::Wayland:
      if (current.wayland_display != opened) changes.push_back({"WAYLAND_DISPLAY", std::string(opened)});
      break;
    case DisplayBackend::Other:
      break;
  }
  return changes;
}

DisplayEnv current_display_env() { return DisplayEnv{read_env("DISPLAY"), read_env("WAYLAND_DISPLAY")}; }

std::string requested_display(std::string_view named, const DisplayEnv& env) {
  if (!named.empty()) return std::string(named);
  if (env.display && !env.display->empty()) return *env.display;
  if (env.wayland_display && !env.wayland_display->empty()) return *env.wayland_display;
  return "";
}

void apply_env_changes(const std::vector<EnvChange>& changes) {
  for (const EnvChange& change : changes) {
    if (change.value) {
      ::setenv(change.name.c_str(), change.value->c_str(), 1);
    } else {
      ::unsetenv(change.name.c_str());
    }
  }
}

}  // namespace palvin::startup
