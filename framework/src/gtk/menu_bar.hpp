#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/backend.hpp"
#include "framework/menu.hpp"
#include "gtk/gobject_ref.hpp"

namespace framework {
struct MenuItemData;
}

namespace framework::gtk {

class NativeWindow;

// The application menu drawn as a menu bar at the top of one window (GTK has no menu bar of the
// whole application on X11). Choices go to the core; the standard entries act on that window.
class MenuBar {
 public:
  // Fails when an accelerator cannot be read, before anything is shown. `quit` ends the
  // application (the standard Quit entry).
  static Result<std::unique_ptr<MenuBar>> make(const AppMenu& menu, BackendEvents& events,
                                               std::function<void()> quit);
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Shows the menu in `window` (none: nowhere), taking it from where it was.
  void show_in(NativeWindow* window);
  // The window that held it is being destroyed; its widgets went with it.
  void forget_window();
  void item_changed(const AppMenuItem& item);

 private:
  MenuBar(const AppMenu& menu, BackendEvents& events, std::function<void()> quit);
  GtkWidget* widget_for(const MenuEntry& entry);
  GtkWidget* submenu_widget(const AppSubmenu& submenu);
  GtkWidget* item_widget(const AppMenuItem& item);
  GtkWidget* standard_widget(const PredefinedEntry& entry);
  void remove_from_window();
  void resize_by(int height);
  void show_shortcuts();

  AppMenu menu_;
  BackendEvents& events_;
  std::function<void()> quit_;
  NativeWindow* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GObjectRef<GtkAccelGroup> accelerators_;
  int added_height_ = 0;  // what showing the bar added to the window's height
  std::map<const MenuItemData*, GtkWidget*> items_;
  GtkWindow* shortcuts_ = nullptr;  // while the keyboard-shortcuts window is open
};

}  // namespace framework::gtk
