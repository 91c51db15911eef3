// The web view that shows a window's page: the bridge script in the page's own frames only, the page's
// messages handed to the window's bridge, no navigation away, no browser menu, no second window.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/gtk/window.h"

namespace zv::webview::gtk {

// A new web view of `context` for the window `state` (which must outlive the view's signals).
WebKitWebView* create_page_view(WindowState& state, WebKitWebContext* context, const WindowConfig& wc);

}  // namespace zv::webview::gtk
