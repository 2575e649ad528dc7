#pragma once

#include <gtk/gtk.h>

#include "framework/menu.hpp"

namespace framework::gtk {

// A keyboard-shortcuts window over `owner` listing the accelerators of the menu's items, one
// group for each submenu that has any, in the menu's order. The accelerators were checked when
// the menu was made. Not modal; it goes with its owner.
GtkWindow* make_shortcuts_window(const AppMenu& menu, GtkWindow* owner);

}  // namespace framework::gtk
