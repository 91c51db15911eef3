#include "platform/webview/gtk/window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "platform/webview/gtk/gobject.h"
#include "platform/webview/gtk/native.h"
#include "platform/webview/gtk/page_view.h"
#include "platform/webview/gtk/scheme.h"
#include "platform/webview/gtk/tooltips.h"

namespace zv::webview::gtk {

namespace {

std::string hex_colour(const Rgba& c) {
  const std::uint8_t rgb[] = {c.r, c.g, c.b};
  return "#" + base::hex_lower(rgb);
}

class WindowRef final : public Window {
 public:
  explicit WindowRef(std::shared_ptr<WindowState> state) : label_(state->label), state_(std::move(state)) {}

  const std::string& label() const override { return label_; }
  bool shows_web_view() const override { return true; }
  void* native() const override { return state_->window; }

  void set_content_aspect(double width, double height) override {
    with_window([width, height](WindowState& s) {
      // A hair of slack: the window system keeps the ratio as a fraction of whole numbers, and the rounding
      // would otherwise take a pixel off the exact size.
      s.geometry.min_aspect = width / height * (1 - 1e-4);
      s.geometry.max_aspect = width / height * (1 + 1e-4);
      s.hints = static_cast<GdkWindowHints>(s.hints | GDK_HINT_ASPECT);
      gtk_window_set_geometry_hints(s.window, nullptr, &s.geometry, s.hints);
    });
  }
  void unminimize() override {
    with_window([](WindowState& s) { gtk_window_deiconify(s.window); });
  }
  void show() override {
    with_window([](WindowState& s) { gtk_widget_show(GTK_WIDGET(s.window)); });
  }
  void focus() override {
    with_window([](WindowState& s) { gtk_window_present(s.window); });
  }

 private:
  template <class F>
  void with_window(F f) {
    on_main([state = state_, f]() {
      if (state->window) f(*state);
    });
  }

  std::string label_;
  std::shared_ptr<WindowState> state_;
};

// The configured icon pictures that load, as pixbufs (the caller frees the list).
GList* icon_list(const Config& config) {
  GList* list = nullptr;
  for (std::string_view png : config.icons) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    const bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* picture = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (picture) list = g_list_append(list, g_object_ref(picture));
  }
  return list;
}

// The cover of the window's page, decoded at the size the window first shows it, or null.
GdkPixbuf* cover_picture(const Config& config, const WindowConfig& wc, int scale) {
  if (wc.cover.empty()) return nullptr;
  const std::optional<std::string> bytes = embedded_file(config.files, "/" + wc.cover);
  if (!bytes) return nullptr;
  return decode_picture(*bytes, static_cast<int>(wc.width) * scale, static_cast<int>(wc.height) * scale);
}

}  // namespace

std::expected<std::shared_ptr<WindowState>, std::string> build_window(GtkApplication* app, WebKitWebContext* context,
                                                                      const Config& config, const WindowConfig& wc,
                                                                      Bridge& bridge) {
  auto state = std::make_shared<WindowState>();
  state->bridge = &bridge;
  state->label = wc.label;

  GtkWidget* widget = gtk_application_window_new(app);
  if (!widget) return std::unexpected("the window " + wc.label + " could not be created");
  GtkWindow* window = GTK_WINDOW(widget);
  state->window = window;
  // Where the desktop shows no application menu of its own, GTK would put it in a menu bar over the page.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
  gtk_window_set_title(window, wc.title.c_str());
  if (GList* icons = icon_list(config)) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_window_set_default_size(window, static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(window, wc.resizable);
  gtk_window_set_decorated(window, wc.decorations);
  gtk_window_set_deletable(window, wc.closable);
  gtk_window_set_keep_above(window, wc.always_on_top);
  if (wc.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (wc.min_width > 0 || wc.min_height > 0) {
    state->geometry.min_width = static_cast<int>(wc.min_width);
    state->geometry.min_height = static_cast<int>(wc.min_height);
    state->hints = static_cast<GdkWindowHints>(state->hints | GDK_HINT_MIN_SIZE);
  }
  if (wc.max_width || wc.max_height) {
    state->geometry.max_width = wc.max_width ? static_cast<int>(*wc.max_width) : G_MAXINT;
    state->geometry.max_height = wc.max_height ? static_cast<int>(*wc.max_height) : G_MAXINT;
    state->hints = static_cast<GdkWindowHints>(state->hints | GDK_HINT_MAX_SIZE);
  }
  if (state->hints) gtk_window_set_geometry_hints(window, nullptr, &state->geometry, state->hints);

  GRef<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + hex_colour(wc.background) + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  state->view = create_page_view(*state, context, wc);
  redraw_after_tooltips();
  // The web process starts while the rest of the window is built.
  webkit_web_view_load_uri(state->view, page_address(wc.url).c_str());
  GRef<GdkPixbuf> cover(cover_picture(config, wc, gtk_widget_get_scale_factor(widget)));
  state->frame = frame_window(window, GTK_WIDGET(state->view), wc, cover.get(),
                              G_CALLBACK(+[](GtkButton*, gpointer s) { toggle_zoom(*static_cast<WindowState*>(s)); }),
                              state.get());
  gtk_container_add(GTK_CONTAINER(window), state->frame.root);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<WindowState*>(p);
                     s->open = false;
                     s->window = nullptr;
                     s->view = nullptr;
                     s->frame = {};
                     s->stop_uncover_timer();
                   }),
                   state.get());

  if (wc.maximized) gtk_window_maximize(window);
  if (wc.fullscreen) gtk_window_fullscreen(window);
  return state;
}

std::shared_ptr<Window> window_handle(std::shared_ptr<WindowState> state) {
  return std::make_shared<WindowRef>(std::move(state));
}

WindowPlace window_place(const WindowState& state) {
  WindowPlace place;
  gtk_window_get_position(state.window, &place.x, &place.y);
  gtk_window_get_size(state.window, &place.width, &place.height);
  return place;
}

void place_window(WindowState& state, const WindowPlace& place) {
  gtk_window_move(state.window, place.x, place.y);
  gtk_window_resize(state.window, place.width, place.height);
  // A position the user chose: a window manager places a new window by its own rule unless told so.
  state.hints = static_cast<GdkWindowHints>(state.hints | GDK_HINT_USER_POS);
  gtk_window_set_geometry_hints(state.window, nullptr, &state.geometry, state.hints);
}

void toggle_zoom(WindowState& state) {
  GtkWindow* window = state.window;
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface) return;
  // The zoom never maximises: the screen's shape is not the stage's, and the page, keeping the stage's,
  // would show bands. A window the desktop maximised (with its own keys or menu) is only put back.
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
    return;
  }
  GdkRectangle now{};
  gtk_window_get_position(window, &now.x, &now.y);
  gtk_window_get_size(window, &now.width, &now.height);
  if (now.width <= 0 || now.height <= 0) return;
  // The window manager may round the zoomed size by a pixel; a size the user has changed since is new.
  if (state.zoom && std::abs(now.width - state.zoom->width) <= 1 && std::abs(now.height - state.zoom->height) <= 1) {
    const GdkRectangle before = state.zoom->before;
    state.zoom.reset();
    gtk_window_move(window, before.x, before.y);
    gtk_window_resize(window, before.width, before.height);
    return;
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const double ratio = (state.hints & GDK_HINT_ASPECT) ? (state.geometry.min_aspect + state.geometry.max_aspect) / 2
                                                       : static_cast<double>(now.width) / now.height;
  int width = area.width;
  int height = static_cast<int>(std::lround(area.width / ratio));
  if (height > area.height) {
    height = area.height;
    width = std::min(area.width, static_cast<int>(std::lround(area.height * ratio)));
  }
  state.zoom = WindowState::Zoom{now, width, height};
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  gtk_window_resize(window, width, height);
}

void start_dragging(WindowState& state) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // A move begun after the button went up would follow the pointer until the next click.
  GdkModifierType buttons{};
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(state.window));
  if (!surface) return;
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(state.window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace zv::webview::gtk
