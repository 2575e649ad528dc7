#pragma once

#include <gtk/gtk.h>

namespace framework::gtk {

// What the window manager is asked to offer for a window. X11 window managers read these as
// Motif hints; many honour them, some ignore the buttons, and Wayland has no such request.
struct WindowFunctions {
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
};

// Applies the functions once the window has its native surface.
void apply_window_functions(GtkWidget* window, WindowFunctions functions);

// Without a system frame a window has no title bar or border; with `shadow` it keeps a drop
// shadow, drawn by GTK (client-side decoration without a title bar) where a compositor runs;
// without one it has neither shadow nor border.
void remove_system_frame(GtkWindow* window, bool shadow);

}  // namespace framework::gtk
