#include "gtk/window_flags.hpp"

namespace framework::gtk {

namespace {

// Whether the window manager is to frame the window: it is decorated and GTK does not draw the
// decorations itself (client-side, as for a window whose title bar is hidden).
bool has_system_frame(GtkWindow* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  return gtk_window_get_decorated(window) && !gtk_style_context_has_class(style, "csd") &&
         !gtk_style_context_has_class(style, "solid-csd");
}

}  // namespace

void apply_window_functions(GtkWidget* window, WindowFunctions functions) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return;
  int allowed = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  int buttons = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
  if (functions.resizable) {
    allowed |= GDK_FUNC_RESIZE;
    buttons |= GDK_DECOR_RESIZEH;
  }
  if (functions.minimizable) {
    allowed |= GDK_FUNC_MINIMIZE;
    buttons |= GDK_DECOR_MINIMIZE;
  }
  if (functions.maximizable && functions.resizable) {
    allowed |= GDK_FUNC_MAXIMIZE;
    buttons |= GDK_DECOR_MAXIMIZE;
  }
  gdk_window_set_functions(surface, GdkWMFunction(allowed));
  // GTK has switched the decorations off for a window without the system frame; they stay off.
  if (has_system_frame(GTK_WINDOW(window))) {
    gdk_window_set_decorations(surface, GdkWMDecoration(buttons));
  }
}

void remove_system_frame(GtkWindow* window, bool shadow) {
  if (!shadow) {
    gtk_window_set_decorated(window, FALSE);
    return;
  }
  // An empty title bar widget that never shows makes GTK decorate the window itself: no title
  // bar, but the shadow and the resize edges stay.
  GtkWidget* nothing = gtk_drawing_area_new();
  gtk_widget_set_no_show_all(nothing, TRUE);
  gtk_window_set_titlebar(window, nothing);
  // Without a compositor there is no shadow to draw, and the theme puts a solid frame of a few
  // pixels around the window instead (its resize edges): a frameless window shows none.
  static GtkCssProvider* no_solid_frame = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    "window.solid-csd, window.solid-csd decoration { margin: 0; "
                                    "padding: 0; border-width: 0; box-shadow: none; }",
                                    -1, nullptr);
    return provider;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(no_solid_frame),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace framework::gtk
