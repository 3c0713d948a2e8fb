// The fixed build-time configuration of the application.
#include "startup/app_context.hpp"

#include "app/core.hpp"

namespace palvin::startup {
namespace {

constexpr std::uint8_t kWindowIconRgba[] = {
#include "startup/window_icon_rgba.inc"
};
static_assert(sizeof kWindowIconRgba == 32 * 32 * 4, "the window icon is 32 x 32 RGBA");

}  // namespace

AppContext build_application_context(std::span<const assets::Entry> assets) {
  AppContext ctx;
  ctx.product_name = "dudezodavar";
  ctx.version = "0.1.0";
  ctx.identifier = kApplicationIdentifier;
  ctx.package_name = "palvin-audit";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "dudezodavar";
  main.width = 1280;
  main.height = 820;
  main.min_width = 360;
  main.min_height = 640;
  ctx.windows.push_back(std::move(main));
  ctx.assets = assets;
  ctx.window_icon = WindowIcon{32, 32, kWindowIconRgba};
  return ctx;
}

}  // namespace palvin::startup
