// What code linked beside the shell (the window test library) reaches of a running GTK application: the
// widgets of its windows, its main loop, and the answers it hands to pages. The application itself never
// uses this; it is not part of webview.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/webview/webview.h"

namespace zv::webview::gtk {

// The window labelled `label` and its web view while it is open, else null. Main thread only.
GtkWindow* window_widget(App& app, std::string_view label);
WebKitWebView* web_view(App& app, std::string_view label);

// Called on the main thread each time an answer is handed to a page: the command, whether it is a reply,
// and its JSON text.
using AnswerObserver = std::function<void(const std::string& command, bool ok, const std::string& json)>;
void observe_answers(App& app, AnswerObserver observer);

// Runs `fn` on the main thread: at once when called there, else as soon as the loop gets to it.
void on_main(std::function<void()> fn);

// Ends the event loop; `run` returns. Main thread only.
void quit(App& app);

}  // namespace zv::webview::gtk
