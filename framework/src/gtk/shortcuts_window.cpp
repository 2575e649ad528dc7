/*
 * Builds a GTK shortcuts window from the application menu, all in one section: the top level's
 * accelerated items form one untitled group, and each submenu, taken depth first in menu order,
 * forms its own group under its text. Accelerators are parsed from the menu's form and rewritten
 * in GTK's; items whose accelerator fails to parse are left out, and so are groups with no
 * shortcuts.
 */
#include "gtk/shortcuts_window.hpp"

#include <string>
#include <utility>
#include <vector>

#include "gtk/accelerator.hpp"
#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

struct Shortcut {
  std::string title;
  std::string accelerator;  // in GTK's form
};

// The accelerated items of `entries`, submenus' own left to their own groups.
std::vector<Shortcut> shortcuts_of(const std::vector<MenuEntry>& entries) {
  std::vector<Shortcut> found;
  for (const auto& entry : entries) {
    const auto* item = std::get_if<AppMenuItem>(&entry);
    if (!item) continue;
    const auto text = item->accelerator();
    if (!text) continue;
    auto chord = parse_accelerator(*text);
    if (!chord) continue;
    // gtk_accelerator_name returns newly allocated text, which GMemory frees once it has been
    // copied into the entry.
    const GMemory<> name(gtk_accelerator_name(chord->key, chord->modifiers));
    found.push_back({item->text(), name.get()});
  }
  return found;
}

void add_group(GtkWidget* section, const std::string& title,
               const std::vector<Shortcut>& shortcuts) {
  // An empty group is not added, so a submenu with no shortcuts leaves no empty heading.
  if (shortcuts.empty()) return;
  GtkWidget* group = GTK_WIDGET(
      g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", title.c_str(), "visible", TRUE, nullptr));
  for (const auto& shortcut : shortcuts) {
    gtk_container_add(GTK_CONTAINER(group),
                      GTK_WIDGET(g_object_new(
                          GTK_TYPE_SHORTCUTS_SHORTCUT, "title", shortcut.title.c_str(),
                          "accelerator", shortcut.accelerator.c_str(), "visible", TRUE, nullptr)));
  }
  gtk_container_add(GTK_CONTAINER(section), group);
}

// The submenus in the menu's order, depth first, each with the title it is shown under.
void add_groups(GtkWidget* section, const std::string& title,
                const std::vector<MenuEntry>& entries) {
  add_group(section, title, shortcuts_of(entries));
  for (const auto& entry : entries) {
    if (const auto* submenu = std::get_if<AppSubmenu>(&entry))
      add_groups(section, submenu->text(), submenu_entries(*submenu));
  }
}

}  // namespace

GtkWindow* make_shortcuts_window(const AppMenu& menu, GtkWindow* owner) {
  // Not modal, so it can stay open beside its owner, and destroyed along with the owner when that
  // goes.
  auto* window = GTK_WINDOW(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", FALSE, nullptr));
  gtk_window_set_transient_for(window, owner);
  gtk_window_set_destroy_with_parent(window, TRUE);
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name",
                                               "shortcuts", "visible", TRUE, nullptr));
  add_groups(section, "", menu.entries);
  gtk_container_add(GTK_CONTAINER(window), section);
  return window;
}

}  // namespace framework::gtk
