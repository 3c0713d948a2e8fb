// The application context: the build-time configuration the window shell runs with —
// identity, the one window, the embedded interface and the window icon.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assets/assets.hpp"

namespace palvin::startup {

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded interface
  std::string title;
  int width = 0;  // logical pixels of the content area
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool incognito = false;  // false: the web view keeps its profile data between starts
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::span<const assets::Entry> assets;
  WindowIcon window_icon;
};

// Builds the context around the given asset table. Runs once at start-up on a helper
// thread with a large stack.
AppContext build_application_context(std::span<const assets::Entry> assets);

}  // namespace palvin::startup
