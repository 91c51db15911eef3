// A window of the running application: its state on the main thread, the handle the rest of the system
// holds, and how it is built and moved.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/webview/gtk/frame.h"
#include "platform/webview/gtk/restart.h"
#include "platform/webview/webview.h"

namespace zv::webview::gtk {

class Bridge;

struct WindowState {
  Bridge* bridge = nullptr;  // carries out what the window's page posts
  std::string label;
  std::atomic<bool> open{true};  // read from any thread; the pointers below only on the main thread
  GtkWindow* window = nullptr;   // null once destroyed
  WebKitWebView* view = nullptr;
  Frame frame;
  guint uncover_timer = 0;  // a source of the default main context while it runs
  GdkGeometry geometry{};
  GdkWindowHints hints{};
  // While the window is zoomed: where it was and how large before, and the size the zoom gave it.
  struct Zoom {
    GdkRectangle before{};
    int width = 0, height = 0;
  };
  std::optional<Zoom> zoom;

  void stop_uncover_timer() {
    if (uncover_timer) g_source_remove(uncover_timer);
    uncover_timer = 0;
  }
};

// Builds the window `wc` of `app` with its page view in its frame, the page already loading; the window is
// not shown yet. Its page's messages go to `bridge`.
std::expected<std::shared_ptr<WindowState>, std::string> build_window(GtkApplication* app, WebKitWebContext* context,
                                                                      const Config& config, const WindowConfig& wc,
                                                                      Bridge& bridge);

// The handle of a window for any thread.
std::shared_ptr<Window> window_handle(std::shared_ptr<WindowState> state);

// Where the window is now, and its size.
WindowPlace window_place(const WindowState& state);
// Puts a window that is not shown yet at `place`, as the user had put it: the window manager keeps that
// place instead of choosing one.
void place_window(WindowState& state, const WindowPlace& place);

// The zoom button: the largest size of the window's content ratio (its current shape when it keeps none)
// that fits the work area of its monitor, centred there; pressed again while the window still has that
// size, the size and place it had before. A window the desktop maximised is unmaximised instead.
void toggle_zoom(WindowState& state);

// Moves the window with the pointer while the first button is held; nothing once it is up.
void start_dragging(WindowState& state);

}  // namespace zv::webview::gtk
