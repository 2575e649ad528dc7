#pragma once

#include <gtk/gtk.h>

#include "framework/error.hpp"
#include "framework/window.hpp"

namespace framework::gtk {

// Gives GTK's settings the colour scheme that the freedesktop settings portal states, if it states
// one. The web views' prefers-color-scheme follows GTK's settings, so this runs before the first
// window, and windows and pages then have one source of light and dark.
void adopt_portal_colour_scheme();

// The colour scheme of a window: from the GTK settings of its screen (dark-theme preference, theme
// name), which the web engine follows as well.
Result<Theme> desktop_theme(GtkWidget* window);

}  // namespace framework::gtk
