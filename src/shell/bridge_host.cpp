// IPC bridge of the window: message handler with reply, origin check, reply marshalling.
#include "shell/bridge_host.hpp"

#include <memory>
#include <utility>

#include "app/core.hpp"
#include "core/json_write.hpp"
#include "core/logging.hpp"
#include "ipc/bridge.hpp"

namespace palvin::shell {
namespace {

constexpr const char* kTarget = "palvin_audit_lib::shell::bridge";
constexpr const char* kRefused = "This page may not call the application.";

// One reply on its way back to the page. Its references are released on the main thread,
// where it is delivered.
struct Delivery {
  ObjectRef<JSCValue> message;
  ReplyRef reply;
  std::string text;
};

gboolean deliver(gpointer data) {
  const std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  const auto value =
      ObjectRef<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(d->message.get()), d->text.c_str()));
  webkit_script_message_reply_return_value(d->reply.get(), value.get());
  return G_SOURCE_REMOVE;
}

// Replies run on the GTK main thread: at once when already there, else queued to it.
// (g_main_context_invoke could run the callback on a worker thread that happens to
// acquire the default context while the main loop is between iterations.)
void reply_on_main_thread(std::unique_ptr<Delivery> d) {
  if (g_main_context_is_owner(g_main_context_default())) {
    deliver(d.release());
  } else {
    g_idle_add(deliver, d.release());
  }
}

// Reads a string property of the message object, every byte of it (a NUL does not end it,
// so the command's reader sees what was sent); false when absent or not a string.
bool string_property(JSCValue* object, const char* name, std::string& out) {
  const auto v = ObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return false;
  const auto bytes = BytesRef::adopt(jsc_value_to_string_as_bytes(v.get()));
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  out.assign(data != nullptr ? data : "", data != nullptr ? size : 0);
  return true;
}

}  // namespace

void BridgeHost::install(WebKitUserContentManager* manager) {
  const std::string handler(ipc::kMessageHandler);
  g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr);

  const std::string allow = std::string(ipc::kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const auto script = UserScriptRef::adopt(
      webkit_user_script_new(std::string(ipc::webview_bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

gboolean BridgeHost::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  static_cast<BridgeHost*>(self)->receive(message, reply);
  return TRUE;
}

void BridgeHost::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Every frame of every page in the view can reach the message handler: answer only
  // the application's own page.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !ipc::is_app_page(uri)) {
    PALVIN_LOG_WARN(kTarget, "refused a command call from {}", uri ? uri : "(no page)");
    webkit_script_message_reply_return_error_message(reply, kRefused);
    return;
  }
  // The signal lends both objects: the call keeps references of its own until it is answered.
  Call call{{}, {}, ObjectRef<JSCValue>::ref(message), ReplyRef::ref(reply)};
  if (!jsc_value_is_object(message) || !string_property(message, "cmd", call.cmd) ||
      !string_property(message, "args", call.args)) {
    reply_on_main_thread(std::make_unique<Delivery>(Delivery{
        std::move(call.message), std::move(call.reply),
        ipc::envelope(false, json_quote("The message is not a command call."))}));
    return;
  }
  if (core_ == nullptr) {
    waiting_.push_back(std::move(call));
    return;
  }
  dispatch(std::move(call));
}

void BridgeHost::attach(Core* core) {
  core_ = core;
  std::vector<Call> calls = std::move(waiting_);
  waiting_.clear();
  for (Call& c : calls) dispatch(std::move(c));
}

void BridgeHost::dispatch(Call call) {
  // The completion may run on a worker thread: it only moves the references into the
  // delivery, which releases them on the main thread. (Shared because the completion is a
  // copyable std::function.)
  auto pending = std::make_shared<Call>(std::move(call));
  core_->dispatch(pending->cmd, pending->args, [pending](CommandReply r) {
    reply_on_main_thread(std::make_unique<Delivery>(
        Delivery{std::move(pending->message), std::move(pending->reply), ipc::envelope(r.ok, r.json)}));
  });
}

}  // namespace palvin::shell
