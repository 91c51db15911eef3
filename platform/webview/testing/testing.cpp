/*
 * Test helpers that reach into a running GTK application, finding a window's web view or GtkWindow
 * by label through the gtk layer. Scripts and snapshots go through WebKit's async calls, and input
 * goes through XTest on X11. Each asynchronous helper moves its callback to the heap and frees it
 * in the completion or in a signal's destroy notify. close_window and quit hand their work to the
 * main loop, and after hands its to a main-loop timeout. The other helpers read widget and window
 * state directly.
 */
#include "platform/webview/testing/testing.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <gdk/gdkx.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/webview/gtk/frame.h"
#include "platform/webview/gtk/gobject.h"
#include "platform/webview/gtk/native.h"
#include "platform/webview/gtk/page_view.h"

namespace zv::webview::testing {

namespace {

using gtk::GErrorPtr;
using gtk::GText;

// Lets exactly one navigation to `uri` through. The shell's own rule is held back until then; meanwhile
// every other navigation is refused, as that rule would.
struct OutsidePermit {
  std::string uri;
  // Id of permit_once's own connection, which it disconnects after the permitted navigation.
  gulong handler = 0;
  std::vector<gulong> held;  // the shell's handlers, blocked until then
};

guint decide_policy_signal() { return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW); }

// A navigation with no address or a different one is ignored. The exact match is used, the shell's
// handlers are unblocked, and this handler removes itself.
gboolean permit_once(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* permit = static_cast<OutsidePermit*>(p);
  return gtk::decide_navigation(decision, type, [&](WebKitNavigationAction*, const char* uri) {
    if (!uri || permit->uri != uri) {
      webkit_policy_decision_ignore(decision);
      return;
    }
    webkit_policy_decision_use(decision);
    for (gulong id : permit->held) g_signal_handler_unblock(view, id);
    // Nothing may touch `permit` after this line, because the destroy notify given at connection
    // deletes it.
    g_signal_handler_disconnect(view, permit->handler);  // frees `permit`
  });
}

}  // namespace

void observe_answers(App& app, AnswerObserver observer) { gtk::observe_answers(app, std::move(observer)); }

void run_page_script(App& app, std::string_view label, std::string body, ScriptDone done) {
  WebKitWebView* view = gtk::web_view(app, label);
  if (!view) return done(std::unexpected(std::string("no window ") + std::string(label)));
  // The C callback carries only a pointer, so `done` moves to the heap; the unique_ptr in the
  // completion frees it on every path.
  auto* heap = new ScriptDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(p));
        GError* raw = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (!value) return (*done)(std::unexpected(std::string(error ? error->message : "no result")));
        std::unique_ptr<JSCValue, decltype(&g_object_unref)> owned(value, &g_object_unref);
        // An undefined result, as from a body that returns nothing, is reported as the JSON text
        // null, as is a value with no JSON form.
        if (jsc_value_is_undefined(value)) return (*done)(std::string("null"));
        GText json(jsc_value_to_json(value, 0));
        (*done)(std::string(json ? json.get() : "null"));
      },
      heap);
}

void on_uncovered(App& app, std::string_view label, std::function<void()> done) {
  WebKitWebView* view = gtk::web_view(app, label);
  // Without a view, `done` is never called.
  if (!view) return;
  struct Watch {
    std::function<void()> done;
    gulong handler = 0;
  };
  auto* watch = new Watch{std::move(done)};
  // Connected after the shell's own draw handlers, so it sees the cover as that draw left it.
  watch->handler = g_signal_connect_data(
      view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        // While the cover is still drawn, the watch waits for the next draw.
        if (gtk::cover_shown(widget)) return FALSE;
        // `done` is moved out before disconnecting, because disconnecting deletes the Watch that
        // holds it.
        std::function<void()> done = std::move(w->done);
        g_signal_handler_disconnect(widget, w->handler);  // frees `w`
        done();
        return FALSE;
      }),
      watch, [](gpointer p, GClosure*) { delete static_cast<Watch*>(p); }, G_CONNECT_AFTER);
}

void snapshot_png(App& app, std::string_view label, std::filesystem::path file,
                  std::function<void(std::expected<void, std::string>)> done) {
  WebKitWebView* view = gtk::web_view(app, label);
  if (!view) return done(std::unexpected(std::string("no window ") + std::string(label)));
  struct Job {
    std::filesystem::path file;
    std::function<void(std::expected<void, std::string>)> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // Owning the Job here frees it whichever way the callback returns.
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        GError* raw = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (!surface) return job->done(std::unexpected(std::string(error ? error->message : "no picture")));
        cairo_status_t status = cairo_surface_write_to_png(surface, job->file.c_str());
        // The surface is released before `done` runs, whether or not the file was written.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
          return job->done(std::unexpected(std::string(cairo_status_to_string(status))));
        job->done({});
      },
      new Job{std::move(file), std::move(done)});
}

void load_outside_page(App& app, std::string_view label, std::string html, std::string base_uri) {
  WebKitWebView* view = gtk::web_view(app, label);
  if (!view) return;
  auto* permit = new OutsidePermit{base_uri, 0, {}};
  // Matching by the signal alone blocks nothing in GLib, so the shell's handlers are blocked one by one.
  while (gulong id =
             g_signal_handler_find(view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                   decide_policy_signal(), 0, nullptr, nullptr, nullptr)) {
    // Only unblocked handlers match, so each pass finds one not yet held, and the loop ends once
    // all are blocked. Their ids are kept for permit_once to unblock.
    g_signal_handler_block(view, id);
    permit->held.push_back(id);
  }
  // With the shell's handlers blocked, permit_once alone decides. Its destroy notify deletes the
  // permit when it disconnects itself.
  permit->handler = g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(permit_once), permit,
      [](gpointer p, GClosure*) { delete static_cast<OutsidePermit*>(p); }, G_CONNECT_DEFAULT);
  webkit_web_view_load_html(view, html.c_str(), base_uri.c_str());
}

std::string current_uri(App& app, std::string_view label) {
  WebKitWebView* view = gtk::web_view(app, label);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Empty when the label names no view or the view has no address yet.
  return uri ? uri : "";
}

void close_window(App& app, std::string_view label) {
  App* a = &app;
  // The label is copied because the lambda runs later on the main thread; the App must outlive
  // that run.
  gtk::on_main([a, label = std::string(label)]() {
    if (GtkWindow* window = gtk::window_widget(*a, label)) gtk_window_close(window);
  });
}

void after(App&, std::chrono::milliseconds delay, std::function<void()> fn) {
  // G_SOURCE_REMOVE makes the timeout run once, and the destroy notify then deletes the function.
  auto* heap = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void quit(App& app) {
  App* a = &app;
  gtk::on_main([a]() { gtk::quit(*a); });
}

namespace {

// Input goes through XTest, as from a real device: the server's own button and key state changes, so a
// move with a button held is a drag to GTK and WebKit, which synthetic events sent to a window are not.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  // Null on a display that is not X11, in which case the input helpers do nothing.
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

}  // namespace

std::optional<ScreenBox> page_box(App& app, std::string_view label) {
  WebKitWebView* view = gtk::web_view(app, label);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GdkWindow* surface = top ? gtk_widget_get_window(top) : nullptr;
  if (!surface) return std::nullopt;
  gint left = 0, upper = 0, x = 0, y = 0;
  // The toplevel's screen origin plus the view's offset inside it: origin (100, 50) and a view at
  // (0, 30) give a box at (100, 80).
  gdk_window_get_origin(surface, &left, &upper);
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &x, &y)) return std::nullopt;
  return ScreenBox{left + x, upper + y, gtk_widget_get_allocated_width(GTK_WIDGET(view)),
                   gtk_widget_get_allocated_height(GTK_WIDGET(view))};
}

std::optional<ScreenBox> outer_box(App& app, std::string_view label) {
  GtkWindow* window = gtk::window_widget(app, label);
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface) return std::nullopt;
  GdkRectangle r{};
  // Frame extents include what the window manager draws around the window, unlike page_box.
  gdk_window_get_frame_extents(surface, &r);
  return ScreenBox{r.x, r.y, r.width, r.height};
}

std::optional<ScreenBox> work_area(App& app, std::string_view label) {
  GtkWindow* window = gtk::window_widget(app, label);
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface) : nullptr;
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return ScreenBox{r.x, r.y, r.width, r.height};
}

std::vector<std::uint8_t> screen_pixels(const ScreenBox& box) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture = root ? gdk_pixbuf_get_from_window(root, box.x, box.y, box.width, box.height) : nullptr;
  if (!picture) return {};
  std::vector<std::uint8_t> out;
  // Rows are read by stride, which may exceed width times channels, and only the first three
  // channels of each pixel are copied. A 2×1 box with alpha yields 6 bytes.
  const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* data = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x)
      out.insert(out.end(), data + y * stride + x * channels, data + y * stride + x * channels + 3);
  g_object_unref(picture);
  return out;
}

unsigned window_state(App& app, std::string_view label) {
  GtkWindow* window = gtk::window_widget(app, label);
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // A missing window reads as 0, the same as a window with no state bits.
  return surface ? static_cast<unsigned>(gdk_window_get_state(surface)) : 0;
}

std::string window_manager() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return {};
  const char* name = gdk_x11_screen_get_window_manager_name(screen);
  // GDK's "unknown" answer is reported as empty.
  return name && std::string_view(name) != "unknown" ? name : "";
}

void mouse_move(App& app, std::string_view label, int x, int y) {
  const std::optional<ScreenBox> page = page_box(app, label);
  Display* display = x_display();
  if (!page || !display) return;
  // Screen -1 means the pointer's current screen; XFlush sends the event now instead of when the
  // buffer next fills.
  XTestFakeMotionEvent(display, -1, page->x + x, page->y + y, CurrentTime);
  XFlush(display);
}

void mouse_button(App& app, std::string_view label, int x, int y, unsigned button, bool press) {
  Display* display = x_display();
  if (!display || !gtk::web_view(app, label)) return;
  // The pointer always moves to the point first, so the press lands where asked.
  mouse_move(app, label, x, y);
  XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
  XFlush(display);
}

std::optional<std::pair<int, int>> window_position(App& app, std::string_view label) {
  GtkWindow* window = gtk::window_widget(app, label);
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface) return std::nullopt;
  gint x = 0, y = 0;
  // The root origin is the top-left corner of the window's frame, decorations included.
  gdk_window_get_root_origin(surface, &x, &y);
  return std::pair{x, y};
}

void key(App& app, std::string_view label, unsigned keyval, unsigned modifiers) {
  WebKitWebView* view = gtk::web_view(app, label);
  Display* display = x_display();
  if (!view || !display) return;
  // Focus goes to the view first so the synthesized keys reach it.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(display, keyval);
  const bool with_control = (modifiers & GDK_CONTROL_MASK) != 0;
  // Control is held around the key's press and release; any other modifier bit is ignored.
  if (with_control) XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (with_control) XTestFakeKeyEvent(display, control, False, CurrentTime);
  XFlush(display);
}

int visible_popups() {
  int count = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next) {
    GtkWindow* window = GTK_WINDOW(i->data);
    // Only mapped pop-up toplevels count. The list is freed, but the windows are not.
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window))) ++count;
  }
  g_list_free(all);
  return count;
}

}  // namespace zv::webview::testing
