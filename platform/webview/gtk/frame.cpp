#include "platform/webview/gtk/frame.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace zv::webview::gtk {

namespace {

// The macOS window buttons: 12-point circles, 8 points apart, in their system colours; grey while the
// window is in the background.
constexpr int kButton = 12;
constexpr int kButtonGap = 8;
constexpr const char* kButtonStyle = R"css(
button {
  min-width: 12px; min-height: 12px; padding: 0; margin: 0; border: none; border-radius: 6px;
  box-shadow: inset 0 0 0 1px rgba(0, 0, 0, 0.12); background-image: none; outline: none;
}
button.close { background-color: #ff5f57; }
button.minimize { background-color: #febc2e; }
button.zoom { background-color: #28c840; }
button:hover { box-shadow: inset 0 0 0 1px rgba(0, 0, 0, 0.25); }
button:active { box-shadow: inset 0 0 0 12px rgba(0, 0, 0, 0.18); }
button:backdrop, button:disabled { background-color: #5a5756; }
)css";

// The frame draws nothing of its own: no shadow, border or rounded corner around the page, so the window
// is exactly the page's size.
constexpr const char* kBareDecoration =
    "decoration { margin: 0; padding: 0; border: none; border-radius: 0; box-shadow: none; }";

// How far in from the window's edge a press resizes it, and how long the corners' grips are.
constexpr int kEdge = 4;
constexpr int kCorner = 12;

void style(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The symbols the buttons show while the pointer is over any of them, in a darker shade of each colour.
constexpr const char* kShowSymbolsKey = "zv-show-symbols";

enum class Symbol { Cross, Minus, Plus };

gboolean draw_symbol(GtkWidget* button, cairo_t* cr, gpointer data) {
  GtkWidget* group = gtk_widget_get_ancestor(button, GTK_TYPE_EVENT_BOX);
  if (!group || !g_object_get_data(G_OBJECT(group), kShowSymbolsKey) || !gtk_widget_is_sensitive(button)) return FALSE;
  const double w = gtk_widget_get_allocated_width(button), h = gtk_widget_get_allocated_height(button);
  const double cx = w / 2, cy = h / 2;
  cairo_save(cr);
  cairo_set_line_width(cr, 1.25);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  switch (static_cast<Symbol>(GPOINTER_TO_INT(data))) {
    case Symbol::Cross:
      cairo_set_source_rgba(cr, 0.30, 0.0, 0.0, 0.85);
      cairo_move_to(cr, cx - 2.5, cy - 2.5);
      cairo_line_to(cr, cx + 2.5, cy + 2.5);
      cairo_move_to(cr, cx + 2.5, cy - 2.5);
      cairo_line_to(cr, cx - 2.5, cy + 2.5);
      break;
    case Symbol::Minus:
      cairo_set_source_rgba(cr, 0.60, 0.34, 0.0, 0.9);
      cairo_move_to(cr, cx - 3, cy);
      cairo_line_to(cr, cx + 3, cy);
      break;
    case Symbol::Plus:
      cairo_set_source_rgba(cr, 0.0, 0.39, 0.0, 0.9);
      cairo_move_to(cr, cx - 3, cy);
      cairo_line_to(cr, cx + 3, cy);
      cairo_move_to(cr, cx, cy - 3);
      cairo_line_to(cr, cx, cy + 3);
      break;
  }
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;
}

GtkWidget* window_button(const char* kind, const char* name, Symbol symbol, bool enabled, GCallback act,
                         gpointer data) {
  GtkWidget* b = gtk_button_new();
  gtk_widget_set_name(b, kind);
  gtk_style_context_add_class(gtk_widget_get_style_context(b), kind);
  style(b, kButtonStyle);
  gtk_widget_set_size_request(b, kButton, kButton);
  // The keyboard stays with the page.
  gtk_widget_set_can_focus(b, FALSE);
  gtk_widget_set_sensitive(b, enabled);
  atk_object_set_name(gtk_widget_get_accessible(b), name);
  g_signal_connect(b, "clicked", act, data);
  g_signal_connect_after(b, "draw", G_CALLBACK(draw_symbol), GINT_TO_POINTER(static_cast<int>(symbol)));
  return b;
}

// Whether the pointer is over the group of buttons, gaps included, as on macOS: the symbols show on all
// three at once. The buttons' input windows lie beside the group's, not in it, so the group hears of a
// crossing only from the gaps: every crossing of a button or of the group asks where the pointer is now.
gboolean pointer_crossed(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  auto* group = static_cast<GtkWidget*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(group);
  GdkWindow* surface = gtk_widget_get_window(top);
  int ox = 0, oy = 0, gx = 0, gy = 0;
  if (!surface || !gtk_widget_translate_coordinates(group, top, 0, 0, &gx, &gy)) return FALSE;
  gdk_window_get_origin(surface, &ox, &oy);
  const double x = e->x_root - ox - gx, y = e->y_root - oy - gy;
  const bool inside =
      x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(group) && y < gtk_widget_get_allocated_height(group);
  if (inside != (g_object_get_data(G_OBJECT(group), kShowSymbolsKey) != nullptr)) {
    g_object_set_data(G_OBJECT(group), kShowSymbolsKey, inside ? GINT_TO_POINTER(1) : nullptr);
    gtk_widget_queue_draw(group);
  }
  return FALSE;
}

void follow_pointer(GtkWidget* widget, GtkWidget* group) {
  gtk_widget_add_events(widget, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(pointer_crossed), group);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(pointer_crossed), group);
}

GtkWidget* window_buttons(GtkWindow* window, const WindowConfig& wc, Point inset, GCallback zoom, gpointer zoom_data) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kButtonGap);
  gtk_container_add(
      GTK_CONTAINER(box),
      window_button("close", "Close", Symbol::Cross, wc.closable,
                    G_CALLBACK(+[](GtkButton*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }), window));
  gtk_container_add(
      GTK_CONTAINER(box),
      window_button("minimize", "Minimise", Symbol::Minus, wc.minimizable,
                    G_CALLBACK(+[](GtkButton*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }), window));
  gtk_container_add(GTK_CONTAINER(box), window_button("zoom", "Zoom", Symbol::Plus, wc.maximizable, zoom, zoom_data));

  GtkWidget* group = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(group), FALSE);
  gtk_container_add(GTK_CONTAINER(group), box);
  follow_pointer(group, group);
  gtk_container_foreach(
      GTK_CONTAINER(box), [](GtkWidget* button, gpointer g) { follow_pointer(button, static_cast<GtkWidget*>(g)); },
      group);
  gtk_widget_set_halign(group, GTK_ALIGN_START);
  gtk_widget_set_valign(group, GTK_ALIGN_START);
  gtk_widget_set_margin_start(group, static_cast<int>(std::lround(inset.x)));
  gtk_widget_set_margin_top(group, static_cast<int>(std::lround(inset.y)));
  return group;
}

// Which edge or corner of the window a point of the page lies on, if any: the outermost points of the
// page resize the window, as a frame's edges would.
std::optional<GdkWindowEdge> edge_at(GtkWidget* view, double x, double y) {
  const double w = gtk_widget_get_allocated_width(view);
  const double h = gtk_widget_get_allocated_height(view);
  const bool left = x < kEdge, right = x >= w - kEdge, top = y < kEdge, bottom = y >= h - kEdge;
  const bool near_left = x < kCorner, near_right = x >= w - kCorner;
  const bool near_top = y < kCorner, near_bottom = y >= h - kCorner;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

// Whether the window can be resized from its edges now: not while maximised, tiled or full screen.
bool pullable(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface || !gtk_window_get_resizable(window)) return false;
  return !(gdk_window_get_state(surface) &
           (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
}

// The page's outermost points resize the window. They are taken before the page sees them (the view's
// handlers run after these), so a press there never reaches the page.
void resize_from_edges(GtkWindow* window, GtkWidget* view) {
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* v, GdkEventButton* e, gpointer w) -> gboolean {
                     auto* win = GTK_WINDOW(w);
                     if (e->type != GDK_BUTTON_PRESS || e->button != 1 || !pullable(win)) return FALSE;
                     const std::optional<GdkWindowEdge> edge = edge_at(v, e->x, e->y);
                     if (!edge) return FALSE;
                     gtk_window_begin_resize_drag(win, *edge, static_cast<gint>(e->button),
                                                  static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
                     return TRUE;
                   }),
                   window);
  // Over an edge the pointer shows the way it resizes; elsewhere the page sets it.
  g_signal_connect(
      view, "motion-notify-event", G_CALLBACK(+[](GtkWidget* v, GdkEventMotion* e, gpointer w) -> gboolean {
        const std::optional<GdkWindowEdge> edge =
            pullable(GTK_WINDOW(w)) && !(e->state & GDK_BUTTON1_MASK) ? edge_at(v, e->x, e->y) : std::nullopt;
        auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "zv-edge-cursor"));
        const char* wanted = edge ? cursor_name(*edge) : nullptr;
        if (shown != wanted) {
          GdkWindow* surface = gtk_widget_get_window(v);
          GdkCursor* cursor = wanted ? gdk_cursor_new_from_name(gdk_window_get_display(surface), wanted) : nullptr;
          gdk_window_set_cursor(surface, cursor);
          if (cursor) g_object_unref(cursor);
          g_object_set_data(G_OBJECT(v), "zv-edge-cursor", const_cast<char*>(wanted));
        }
        return edge.has_value();
      }),
      window);
}

// The cover is painted over the web view from the view's own draw, not by a widget laid over it: a widget
// with a window of its own over the whole view hides the view's window, the toolkit stops drawing the view,
// and the web view takes the page's new frames only as it is drawn. The page went on drawing itself under
// the cover, yet the first frame after the cover went was the last one the view had taken, from long before:
// the bar over an empty dark page, without the room's picture.
constexpr const char* kCoverKey = "zv-cover";

struct Cover {
  cairo_surface_t* picture = nullptr;  // at its own size
  cairo_surface_t* fitted = nullptr;   // fitted into the view as it was last drawn
  int width = 0;
  int height = 0;
  int scale = 0;
  int draws_left = 0;  // while the cover waits to go: the view's draws until it does
  bool gone = false;

  // The cover never comes back: its pictures, a window's size each, are let go with it.
  void go() {
    gone = true;
    release();
  }

  ~Cover() { release(); }

 private:
  void release() {
    if (picture) cairo_surface_destroy(picture);
    if (fitted) cairo_surface_destroy(fitted);
    picture = nullptr;
    fitted = nullptr;
  }
};

// The cover's picture, fitted into the view and centred as the page fits its stage, on the window's
// background colour. Fitted once per size of the view: scaling the picture costs tens of milliseconds, and
// the view is drawn again for each of the page's first frames.
gboolean draw_cover(GtkWidget* view, cairo_t* cr, gpointer data) {
  auto* c = static_cast<Cover*>(data);
  if (c->gone) return FALSE;
  // The web view draws itself as it takes each new frame of the page's.
  if (c->draws_left > 0 && --c->draws_left == 0) {
    c->go();
    return FALSE;
  }
  const int w = gtk_widget_get_allocated_width(view);
  const int h = gtk_widget_get_allocated_height(view);
  const int scale = gtk_widget_get_scale_factor(view);
  if (!c->fitted || c->width != w || c->height != h || c->scale != scale) {
    if (c->fitted) cairo_surface_destroy(c->fitted);
    c->fitted = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * scale, h * scale);
    cairo_surface_set_device_scale(c->fitted, scale, scale);
    c->width = w;
    c->height = h;
    c->scale = scale;
    cairo_t* f = cairo_create(c->fitted);
    gtk_render_background(gtk_widget_get_style_context(gtk_widget_get_toplevel(view)), f, 0, 0, w, h);
    const double pw = cairo_image_surface_get_width(c->picture);
    const double ph = cairo_image_surface_get_height(c->picture);
    const double s = std::min(w / pw, h / ph);
    cairo_translate(f, (w - pw * s) / 2, (h - ph * s) / 2);
    cairo_scale(f, s, s);
    cairo_set_source_surface(f, c->picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(f), CAIRO_FILTER_GOOD);
    cairo_paint(f);
    cairo_destroy(f);
  }
  cairo_set_source_surface(cr, c->fitted, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

Cover* cover_of(GtkWidget* view) { return static_cast<Cover*>(g_object_get_data(G_OBJECT(view), kCoverKey)); }

}  // namespace

Frame frame_window(GtkWindow* window, GtkWidget* view, const WindowConfig& wc, GdkPixbuf* cover, GCallback zoom,
                   gpointer zoom_data) {
  Frame frame;
  GtkWidget* overlay = gtk_overlay_new();
  frame.root = overlay;
  gtk_container_add(GTK_CONTAINER(overlay), view);

  if (cover) {
    auto* c = new Cover;
    // Scale 1: the picture's own pixels, which the draw fits into the view.
    c->picture = gdk_cairo_surface_create_from_pixbuf(cover, 1, nullptr);
    g_object_set_data_full(G_OBJECT(view), kCoverKey, c, [](gpointer p) { delete static_cast<Cover*>(p); });
    frame.cover = view;
    g_signal_connect_after(view, "draw", G_CALLBACK(draw_cover), c);
  }

  if (wc.title_bar != TitleBar::Overlay || !wc.decorations) return frame;

  // A title bar of the window's own, empty and never shown: the window manager then draws no frame, and the
  // page reaches the window's top edge.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(window, bar);
  style(GTK_WIDGET(window), kBareDecoration);

  gtk_overlay_add_overlay(GTK_OVERLAY(overlay),
                          window_buttons(window, wc, wc.buttons_inset.value_or(Point{}), zoom, zoom_data));

  resize_from_edges(window, view);
  return frame;
}

bool cover_shown(GtkWidget* view) {
  Cover* c = cover_of(view);
  return c && !c->gone;
}

bool uncover_after_frames(Frame& frame) {
  Cover* c = frame.cover ? cover_of(frame.cover) : nullptr;
  if (!c || c->gone) return false;
  // The first frame the view takes may have been on its way before the page said it had drawn itself; the
  // second was made after the first was shown.
  c->draws_left = 2;
  return true;
}

void uncover(Frame& frame) {
  if (!frame.cover) return;
  if (Cover* c = cover_of(frame.cover)) c->go();
  gtk_widget_queue_draw(frame.cover);
  frame.cover = nullptr;
}

GdkPixbuf* decode_picture(std::string_view bytes, int width, int height) {
  struct Fit {
    int width, height;
  } fit{width, height};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Decoding at the size it is shown lets the JPEG decoder skip most of its work.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer p) {
                     const auto* f = static_cast<const Fit*>(p);
                     const double s =
                         std::min(1.0, std::min(static_cast<double>(f->width) / w, static_cast<double>(f->height) / h));
                     if (s < 1.0)
                       gdk_pixbuf_loader_set_size(l, std::max(1, static_cast<int>(std::lround(w * s))),
                                                  std::max(1, static_cast<int>(std::lround(h * s))));
                   }),
                   &fit);
  const bool wrote =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture) g_object_ref(picture);
  g_object_unref(loader);
  return picture;
}

}  // namespace zv::webview::gtk
