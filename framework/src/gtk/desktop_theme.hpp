#pragma once

#include <gtk/gtk.h>

#include "framework/error.hpp"
#include "framework/window.hpp"

namespace framework::gtk {

// The desktop's colour-scheme preference for a window: the freedesktop settings portal when it
// states one, else the GTK settings of the window's screen (dark-theme preference, theme name).
Result<Theme> desktop_theme(GtkWidget* window);

}  // namespace framework::gtk
