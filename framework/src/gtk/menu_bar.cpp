/*
 * Builds the GTK widgets for an application menu inside one NativeWindow's menu slot and routes
 * what the user chooses. Ordinary items report their id to the core through menu_selected;
 * standard entries act on the window that holds the bar, running editing commands on its web view,
 * asking to close it, or opening a keyboard-shortcuts window. make reads every accelerator before
 * construction, so item_widget can use parse results unchecked. show_in rebuilds the bar for a
 * window and grows that window by the bar's height; remove_from_window undoes both, while
 * forget_window only drops references to a window GTK already destroyed.
 */
#include "gtk/menu_bar.hpp"

#include <webkit2/webkit2.h>

#include "core/menu_data.hpp"
#include "gtk/accelerator.hpp"
#include "gtk/native_window.hpp"
#include "gtk/shortcuts_window.hpp"

namespace framework::gtk {

namespace {

// After the first failure later entries are skipped, so the error returned is that of the first
// unreadable accelerator.
Result<void> check_accelerators(const std::vector<MenuEntry>& entries) {
  Result<void> checked;
  visit_entries(entries, [&](const MenuEntry& entry) {
    const auto* item = std::get_if<AppMenuItem>(&entry);
    if (!checked || !item) return;
    if (auto text = item->accelerator()) {
      if (auto chord = parse_accelerator(*text); !chord) checked = std::unexpected(chord.error());
    }
  });
  return checked;
}

// Any other kind, including separators and the window actions, gives nullptr, which the standard
// entries' handler treats as nothing to run.
const char* editing_command(PredefinedEntry::Kind kind) {
  switch (kind) {
    case PredefinedEntry::Kind::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedEntry::Kind::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedEntry::Kind::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedEntry::Kind::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedEntry::Kind::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedEntry::Kind::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// A menu item showing `text`; with an access key the letter at that offset is underlined and
// opens or chooses the item with Alt.
GtkWidget* labelled_item(const std::string& text, std::optional<std::size_t> access_key) {
  if (!access_key || *access_key >= text.size()) return gtk_menu_item_new_with_label(text.c_str());
  // Example: "File_x" with access key 0 becomes "_File__x": F is underlined and the literal
  // underscore survives doubled.
  std::string marked;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at == *access_key) marked += '_';
    marked += text[at];
    if (text[at] == '_') marked += '_';  // a literal underscore
  }
  return gtk_menu_item_new_with_mnemonic(marked.c_str());
}

}  // namespace

Result<std::unique_ptr<MenuBar>> MenuBar::make(const AppMenu& menu, BackendEvents& events,
                                               std::function<void()> quit) {
  if (auto checked = check_accelerators(menu.entries); !checked) {
    return std::unexpected(checked.error());
  }
  return std::unique_ptr<MenuBar>(new MenuBar(menu, events, std::move(quit)));
}

MenuBar::MenuBar(const AppMenu& menu, BackendEvents& events, std::function<void()> quit)
    : menu_(menu), events_(events), quit_(std::move(quit)) {}

MenuBar::~MenuBar() {
  // The bar and its accelerator group leave the window first, shrinking it back, before the
  // shortcuts window is destroyed.
  remove_from_window();
  if (shortcuts_) {
    // Someone else may still hold the window, and its end must not write into this bar.
    g_object_remove_weak_pointer(G_OBJECT(shortcuts_), reinterpret_cast<gpointer*>(&shortcuts_));
    gtk_widget_destroy(GTK_WIDGET(shortcuts_));
  }
}

void MenuBar::show_in(NativeWindow* window) {
  // Leaving the previous window first undoes its height growth and clears items_, so items_ only
  // ever holds widgets of the bar being built.
  remove_from_window();
  if (!window) return;
  window_ = window;
  // A fresh group per window; it must exist before widget_for runs, since items and submenus
  // attach to it.
  accelerators_ = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window->window(), accelerators_.get());
  bar_ = gtk_menu_bar_new();
  for (const auto& entry : menu_.entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), widget_for(entry));
  }
  gtk_box_pack_start(window->menu_slot(), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  // A menu bar sits outside a window's inner size, as on platforms with a menu in the frame:
  // the window grows by the bar so the page keeps the size it was given.
  gtk_widget_get_preferred_height(bar_, nullptr, &added_height_);
  // Example: a 30-pixel bar turns an 800x600 window into 800x630; removing the bar later shrinks
  // it by the same 30.
  resize_by(added_height_);
}

void MenuBar::resize_by(int height) {
  if (!window_ || height == 0) return;
  int width = 0, current = 0;
  gtk_window_get_size(window_->window(), &width, &current);
  gtk_window_resize(window_->window(), width, current + height);
}

// Nothing is destroyed and nothing is resized here, because the window and its children are
// already gone.
void MenuBar::forget_window() {
  window_ = nullptr;
  added_height_ = 0;
  bar_ = nullptr;
  items_.clear();
  accelerators_.reset();
}

void MenuBar::remove_from_window() {
  if (window_) {
    gtk_widget_destroy(bar_);
    gtk_window_remove_accel_group(window_->window(), accelerators_.get());
    resize_by(-added_height_);
  }
  forget_window();
}

void MenuBar::item_changed(const AppMenuItem& item) {
  // Items are found by their data pointer, not their id; an item not in the shown bar, or any item
  // while no bar is shown, is ignored.
  auto found = items_.find(item.data().get());
  if (found == items_.end()) return;
  gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), item.text().c_str());
  gtk_widget_set_sensitive(found->second, item.enabled());
}

GtkWidget* MenuBar::widget_for(const MenuEntry& entry) {
  if (const auto* item = std::get_if<AppMenuItem>(&entry)) return item_widget(*item);
  if (const auto* submenu = std::get_if<AppSubmenu>(&entry)) return submenu_widget(*submenu);
  return standard_widget(std::get<PredefinedEntry>(entry));
}

GtkWidget* MenuBar::submenu_widget(const AppSubmenu& submenu) {
  const auto children = submenu_entries(submenu);
  const bool enabled = submenu_enabled(submenu);
  GtkWidget* widget = labelled_item(submenu.text(), submenu.access_key());
  GtkWidget* menu = gtk_menu_new();
  // Submenus share the bar's accelerator group with its top-level items.
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators_.get());
  for (const auto& child : children) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget_for(child));
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
  gtk_widget_set_sensitive(widget, enabled);
  return widget;
}

GtkWidget* MenuBar::item_widget(const AppMenuItem& item) {
  // Items take their text as a plain label, so an underscore in it is shown as written and gives
  // no access key.
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
  gtk_widget_set_sensitive(widget, item.enabled());
  if (auto text = item.accelerator()) {
    // Checked when the menu was made.
    auto chord = parse_accelerator(*text);
    gtk_widget_add_accelerator(widget, "activate", accelerators_.get(), chord->key,
                               chord->modifiers, GTK_ACCEL_VISIBLE);
  }
  // The id is copied into the handler: the item may be dropped from the menu later.
  using Choice = std::pair<MenuBar*, std::string>;
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
  auto choose = [](GtkMenuItem*, gpointer data) {
    auto& [bar, id] = *static_cast<Choice*>(data);
    bar->events_.menu_selected(id);
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+choose), new Choice(this, item.id()),
      [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
  // A later item with the same data replaces the earlier entry in the map.
  items_[item.data().get()] = widget;
  return widget;
}

GtkWidget* MenuBar::standard_widget(const PredefinedEntry& entry) {
  // Separators get no handler.
  if (entry.kind == PredefinedEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = labelled_item(entry.text, entry.access_key);
  auto act = [](GtkMenuItem*, gpointer data) {
    auto& [bar, kind] = *static_cast<std::pair<MenuBar*, PredefinedEntry::Kind>*>(data);
    // Once the bar has left its window, the standard entries do nothing.
    if (!bar->window_) return;
    if (kind == PredefinedEntry::Kind::KeyboardShortcuts) {
      bar->show_shortcuts();
    } else if (kind == PredefinedEntry::Kind::CloseWindow || kind == PredefinedEntry::Kind::Quit) {
      // The application decides what closing its menu's window means.
      bar->events_.close_requested(bar->window_->label());
    } else if (const char* command = editing_command(kind)) {
      webkit_web_view_execute_editing_command(bar->window_->view(), command);
    }
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+act),
      new std::pair<MenuBar*, PredefinedEntry::Kind>(this, entry.kind),
      [](gpointer data, GClosure*) {
        delete static_cast<std::pair<MenuBar*, PredefinedEntry::Kind>*>(data);
      },
      GConnectFlags(0));
  return widget;
}

void MenuBar::show_shortcuts() {
  // Only one shortcuts window exists at a time: the weak pointer resets shortcuts_ to null when
  // GTK destroys it, so the next choice builds a new one, and until then the open one is presented
  // again.
  if (!shortcuts_) {
    shortcuts_ = make_shortcuts_window(menu_, window_->window());
    g_object_add_weak_pointer(G_OBJECT(shortcuts_), reinterpret_cast<gpointer*>(&shortcuts_));
  }
  gtk_window_present(shortcuts_);
}

}  // namespace framework::gtk
