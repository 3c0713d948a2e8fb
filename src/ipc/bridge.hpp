// The page-side IPC contract shared by the GTK window and the dev host: the reply
// envelope, the page scripts that define window.__PALVIN_IPC__, and the origin rules.
#pragma once

#include <string>
#include <string_view>

namespace palvin::ipc {

// Pages of the application are served on this origin by the window's scheme handler.
inline constexpr std::string_view kAppScheme = "palvin";
inline constexpr std::string_view kAppOrigin = "palvin://localhost";
inline constexpr std::string_view kAppStartUri = "palvin://localhost/index.html";
// Name of the web view's script message handler.
inline constexpr std::string_view kMessageHandler = "palvin";

// {"ok":true,"value":<json>} or {"ok":false,"error":<json>}; `json` is JSON text
// (an empty text stands for null).
std::string envelope(bool ok, std::string_view json);

// True for a page of the application's own origin ("palvin://localhost/...").
bool is_app_page(std::string_view uri);

// The document-start script of the web view: defines the frozen window.__PALVIN_IPC__
// on top of the script message handler with reply.
std::string_view webview_bridge_script();

// Where the dev host serves http_bridge_script().
inline constexpr std::string_view kHttpBridgePath = "/__ipc/bridge.js";

// The dev host's /__ipc/bridge.js: the same bridge object on top of POST /__ipc/<cmd>.
// Defining it a second time in one document does nothing.
std::string_view http_bridge_script();

// An HTML document as the dev host serves it: a classic <script src="/__ipc/bridge.js">
// element put before its first script element (else before </head>, else at its end), so
// that the bridge is defined before any of the page's scripts, modules included, runs.
std::string with_http_bridge(std::string_view html);

// Whether a request to the dev host listening on 127.0.0.1:`port` may run a command:
// the Host header must name that listener (no DNS rebinding) and an Origin header, when
// the browser sends one, must be the listener's own origin.
bool http_request_allowed(std::string_view host_header, bool has_origin, std::string_view origin_header, int port);

}  // namespace palvin::ipc
