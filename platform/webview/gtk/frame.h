// What a window shows around and over its web view: the title bar laid over the page (the window buttons
// and the resize edges, with no frame of the window manager's), and the cover that shows the page's first
// picture until the page has painted itself. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/webview/webview.h"

namespace zv::webview::gtk {

struct Frame {
  GtkWidget* root = nullptr;   // what the window holds: the web view and everything laid over it
  GtkWidget* cover = nullptr;  // the view while the cover may be painted over it, else null
};

// Builds the frame of `window` around `view` (which it takes into the frame). `cover`, when not null, is
// drawn over the page, fitted as the page fits its stage, until `uncover` is called. The zoom button calls
// `zoom` (a "clicked" handler) with `zoom_data`.
Frame frame_window(GtkWindow* window, GtkWidget* view, const WindowConfig& wc, GdkPixbuf* cover, GCallback zoom,
                   gpointer zoom_data);

// Takes the cover away once the view has shown two more of the page's frames, for a page that says it has
// drawn itself: its own frame callbacks run ahead of the frames the view shows, and the frame on the screen
// at that moment can be one from long before. False when there is no cover left to take away.
bool uncover_after_frames(Frame& frame);

// Takes the cover away at once. A second call does nothing.
void uncover(Frame& frame);

// Whether `view` is drawn with a cover over it.
bool cover_shown(GtkWidget* view);

// Decodes a picture (JPEG or PNG bytes) at most `width` x `height` pixels large, keeping its shape. Any
// thread. Null when it does not decode.
GdkPixbuf* decode_picture(std::string_view bytes, int width, int height);

}  // namespace zv::webview::gtk
