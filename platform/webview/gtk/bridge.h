// The bridge's end in the shell: a message a window's page posted is read, checked against the
// permissions and carried out (a shell operation here, a command by the application's invoke handler),
// and its answer goes back to the page on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/gtk/native.h"
#include "platform/webview/gtk/window.h"
#include "platform/webview/webview.h"

namespace zv::webview::gtk {

class Bridge {
 public:
  // Both must outlive the bridge.
  Bridge(const Config& config, const InvokeHandler& invoke) : config_(config), invoke_(invoke) {}

  // One message from the page of `state`: a bridge call, a shell operation, or something else, which is
  // refused. Main thread.
  void message(WindowState& state, JSCValue* value, WebKitScriptMessageReply* reply);

  // Told of every answer as it is handed to a page; main thread.
  AnswerObserver answer_observer;

 private:
  const Config& config_;
  const InvokeHandler& invoke_;
};

}  // namespace zv::webview::gtk
