// Reply envelope, bridge scripts and origin rules of the page's IPC bridge.
#include "ipc/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace palvin::ipc {

// Appends the JSON text as given, without parsing or checking it. An empty text becomes null so
// the result still parses: envelope(true, "3") gives {"ok":true,"value":3}.
std::string envelope(bool ok, std::string_view json) {
  if (json.empty()) json = "null";
  std::string out;
  out.reserve(json.size() + 24);
  out += ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json;
  out += '}';
  return out;
}

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

// Both scripts turn an envelope into the promise outcome: the value, or a rejection with
// exactly the error the core gave (a plain text or the {"type","message"} object).
std::string_view webview_bridge_script() {
  // Built once, on the first call. fmt::format puts kMessageHandler at {0} and turns each doubled
  // brace into one JavaScript brace, and the returned view points into this static string. The
  // script keeps its own references to postMessage and the JSON functions. It does nothing when
  // the handler is absent or the bridge already exists.
  static const std::string kScript = fmt::format(R"JS((() => {{
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!handler || window.__PALVIN_IPC__) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const bridge = Object.freeze({{
    invoke(cmd, args) {{
      let text;
      try {{
        text = stringify(args === undefined || args === null ? {{}} : args);
      }} catch (e) {{
        return Promise.reject(String(e));
      }}
      return post({{ cmd: String(cmd), args: text }}).then((reply) => {{
        const envelope = parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      }});
    }},
  }});
  Object.defineProperty(window, '__PALVIN_IPC__', {{ value: bridge, writable: false, configurable: false, enumerable: false }});
}})();
)JS",
                                                 kMessageHandler);
  return kScript;
}

// This is a plain literal, so its braces are single. encodeURIComponent keeps a command containing
// '/' inside the one path segment after /__ipc/. The reply body alone, whatever the HTTP status,
// is parsed as the envelope.
std::string_view http_bridge_script() {
  static const std::string kScript = R"JS((() => {
  'use strict';
  if (window.__PALVIN_IPC__) return;
  const origin = window.location.origin;
  const doFetch = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const bridge = Object.freeze({
    invoke(cmd, args) {
      let text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        return Promise.reject(String(e));
      }
      return doFetch(origin + '/__ipc/' + encodeURIComponent(String(cmd)), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: text,
      })
        .then((response) => response.text())
        .then((reply) => {
          const envelope = parse(reply);
          if (envelope.ok) return envelope.value;
          throw envelope.error;
        });
    },
  });
  Object.defineProperty(window, '__PALVIN_IPC__', { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return kScript;
}

namespace {

// Where `tag` ("<script", "</head") opens an element in `html`, ASCII case-insensitive:
// the name must end there (at a space, '/' or '>').
std::size_t find_tag(std::string_view html, std::string_view tag) {
  // The casts to unsigned char keep std::tolower defined for bytes a plain char holds as negative
  // values.
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // In "<scripty><script>" the hit at 0 is followed by 'y' and passed over; the search resumes
  // after it and returns 9. The end of the text also counts as the end of the name.
  for (auto at = html.begin();;) {
    at = std::search(at, html.end(), tag.begin(), tag.end(), same);
    if (at == html.end()) return std::string_view::npos;
    const auto after = at + static_cast<std::ptrdiff_t>(tag.size());
    if (after == html.end() || std::string_view(" \t\n\r\f/>").find(*after) != std::string_view::npos) {
      return static_cast<std::size_t>(at - html.begin());
    }
    at = after;
  }
}

}  // namespace

// With no script element, "<head><title>x</title></head>" gets the tag before "</head>"; with
// neither tag, the tag is appended at the end.
std::string with_http_bridge(std::string_view html) {
  const std::string tag = fmt::format(R"(<script src="{}"></script>)", kHttpBridgePath);
  std::size_t at = find_tag(html, "<script");
  if (at == std::string_view::npos) at = find_tag(html, "</head");
  if (at == std::string_view::npos) at = html.size();
  std::string out;
  out.reserve(html.size() + tag.size());
  out.append(html.substr(0, at)).append(tag).append(html.substr(at));
  return out;
}

bool http_request_allowed(std::string_view host_header, bool has_origin, std::string_view origin_header, int port) {
  const std::string ip_host = fmt::format("127.0.0.1:{}", port);
  const std::string name_host = fmt::format("localhost:{}", port);
  if (host_header != ip_host && host_header != name_host) return false;
  if (!has_origin) return true;
  return origin_header == "http://" + ip_host || origin_header == "http://" + name_host;
}

}  // namespace palvin::ipc
