// Window and web view set-up: asset scheme, persistent profile, settings, bridge, policy.
#include "shell/app_window.hpp"

#include <libsoup/soup.h>

#include "core/logging.hpp"
#include "ipc/bridge.hpp"
#include "assets/assets.hpp"
#include "shell/gobject_ptr.hpp"

namespace palvin::shell {
namespace {

constexpr const char* kTarget = "palvin_audit_lib::shell::window";

// Answers a request of the application's scheme from the embedded asset table.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // Any URI that is not an application page, including a null one, is finished with a not-found
  // error instead of being served.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !ipc::is_app_page(uri)) {
    const GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path ? path : "/");
  // An unknown asset is logged and its serve error text becomes the not-found message.
  if (!served.asset) {
    PALVIN_LOG_WARN(kTarget, "{}", served.error);
    const GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error.c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The type is copied so its text stays usable for both the response and the headers below.
  const std::string type(served.asset->content_type);
  // The bytes own the body from here on (released by their free function).
  auto body = std::make_unique<std::string>(std::move(served.asset->body));
  // The heap string is the GBytes' user data, and the free function deletes it when the last
  // reference goes; its buffer is not touched again, so the pointer handed over stays valid.
  const auto bytes = BytesRef::adopt(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body.get()));
  // Released only after the GBytes exists, since from then on the free function owns the string.
  body.release();
  // The same size serves as the stream length and the Content-Length header.
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  const auto stream = ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

  const auto response = ObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // fetch() reads the type from the headers only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Incognito windows get an in-memory data manager; others keep site data and caches in the given
// directories. The app scheme is served by serve_scheme_request and marked secure and
// CORS-enabled.
ObjectRef<WebKitWebContext> make_context(const startup::WindowConfig& config, const std::filesystem::path& profile_dir,
                                         const std::filesystem::path& cache_dir) {
  const auto data = ObjectRef<WebKitWebsiteDataManager>::adopt(
      config.incognito ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", profile_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));

  const std::string scheme(ipc::kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

// Scripts run and may use the clipboard but may not open windows on their own; developer tools and
// swipe navigation are off.
ObjectRef<WebKitSettings> make_settings() {
  auto owned = ObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* s = owned.get();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  return owned;
}

// The icon's pixels are borrowed from the application context, which outlives the window.
ObjectRef<GdkPixbuf> make_icon(const startup::WindowIcon& icon) {
  // The buffer must hold exactly width × height × 4 RGBA bytes, e.g. 4096 for 32×32; any other
  // size yields an empty reference and the window keeps its default icon. No destroy function is
  // passed because the pixels are borrowed.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return {};
  return ObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              icon.width, icon.height, icon.width * 4, nullptr,
                                                              nullptr));
}

}  // namespace

AppWindow::AppWindow(const startup::AppContext& context, const startup::WindowConfig& config,
                     const std::filesystem::path& profile_dir, const std::filesystem::path& cache_dir) {
  // The context, content manager and settings are built first because the view takes them as
  // construction properties.
  const auto web_context = make_context(config, profile_dir, cache_dir);
  const auto content = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const auto settings = make_settings();
  // A floating reference, sunk by the window it is added to below.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                       "user-content-manager", content.get(), "settings", settings.get(), nullptr));

  // The bridge is installed and the policy handler connected before any URI is loaded, so the
  // first page already gets the bridge script and its navigation is checked.
  bridge_ = std::make_unique<BridgeHost>(view_);
  bridge_->install(content.get());
  // The window object itself is the handler's user data, so it must outlive the view's signals.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable);
  // Only the minimum size is set; the other hint fields are zeroed and ignored under this mask.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (const auto icon = make_icon(context.window_icon)) gtk_window_set_icon(window_, icon.get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);

  // The start page is the app origin, a slash, then the configured URL, so "index.html" gives the
  // origin followed by "/index.html".
  const std::string start = std::string(ipc::kAppOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, start.c_str());
}

// Application pages and the two about: documents are always allowed; a foreign URI passes only
// when it equals the stored one exactly, which is then cleared so a second load of it is refused.
// An empty store allows nothing foreign.
bool AppWindow::navigation_allowed(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  if (ipc::is_app_page(u) || u == "about:blank" || u == "about:srcdoc") return true;
  if (!foreign_once_.empty() && u == foreign_once_) {
    foreign_once_.clear();
    return true;
  }
  return false;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  // Navigation actions go through navigation_allowed, new-window requests are always ignored, and
  // any other decision type returns FALSE so WebKit applies its default.
  auto* win = static_cast<AppWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (win->navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        PALVIN_LOG_WARN(kTarget, "refused navigation to {}", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit the decision has been made here.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace palvin::shell
