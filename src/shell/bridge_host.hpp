// The native end of the page's IPC bridge: receives command calls from the web view's
// script message handler, refuses pages of other origins, holds calls until the core is
// ready, and answers every call with the reply envelope on the GTK main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gobject_ptr.hpp"

namespace palvin {
class Core;
}

namespace palvin::shell {

class BridgeHost {
 public:
  explicit BridgeHost(WebKitWebView* view) : view_(view) {}
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // Registers the message handler and the document-start bridge script on `manager`.
  void install(WebKitUserContentManager* manager);

  // Hands over the core once the setup hook has finished; calls received earlier run now,
  // in the order they arrived.
  void attach(Core* core);

 private:
  struct Call {
    std::string cmd;
    std::string args;
    ObjectRef<JSCValue> message;  // kept for its JavaScript context
    ReplyRef reply;               // answered exactly once
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(Call call);

  WebKitWebView* view_;
  Core* core_ = nullptr;
  std::vector<Call> waiting_;
};

}  // namespace palvin::shell
