#include "platform/webview/gtk/tooltips.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zv::webview::gtk {

namespace {

GtkWidget* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer p) {
        auto* out = static_cast<GtkWidget**>(p);
        if (!*out) *out = find_web_view(child);
      },
      &found);
  return found;
}

// GTK shows a widget's tooltip in a window of its own, made for the window the widget is in: the
// tooltip's going is that window's unmapping.
gboolean tooltip_unmapped(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_type_hint(GTK_WINDOW(widget)) != GDK_WINDOW_TYPE_HINT_TOOLTIP)
    return TRUE;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
  if (GtkWidget* view = parent ? find_web_view(GTK_WIDGET(parent)) : nullptr) gtk_widget_queue_draw(view);
  return TRUE;
}

}  // namespace

void redraw_after_tooltips() {
  // One watch for the process: GTK keeps one tooltip window per display for all its windows.
  static const gulong hook =
      g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, tooltip_unmapped, nullptr, nullptr);
  (void)hook;
}

}  // namespace zv::webview::gtk
