// What a window shows around and over its web view: the title bar laid over the page (the window buttons
// and the resize edges, with no frame of the window manager's), and the cover that shows the page's first
// picture until the page has painted itself. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/webview.h"

namespace zv::webview::gtk {

struct Frame {
  GtkWidget* root = nullptr;   // what the window holds: the web view and everything laid over it
  GtkWidget* cover = nullptr;  // null when there is no cover
};

// Builds the frame of `window` around `view` (which it takes into the frame). `cover`, when not null, is
// drawn over the page, fitted as the page fits its stage, until `uncover` is called.
Frame frame_window(GtkWindow* window, GtkWidget* view, const WindowConfig& wc, GdkPixbuf* cover);

// Removes the cover once the page's own picture is on the screen. A second call does nothing.
void uncover(Frame& frame);

// Decodes a picture (JPEG or PNG bytes) at most `width` x `height` pixels large, keeping its shape. Any
// thread. Null when it does not decode.
GdkPixbuf* decode_picture(std::string_view bytes, int width, int height);

}  // namespace zv::webview::gtk
