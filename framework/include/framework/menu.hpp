#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"

namespace framework {

// The id of the Help submenu of the default menu.
inline constexpr std::string_view HELP_SUBMENU_ID = "__framework_help";

struct MenuItemData;
struct SubmenuData;

// A clickable item. Handles share the item: a change through one is seen through all, and once
// the item is part of the application menu it is carried out on the main thread.
class AppMenuItem {
 public:
  explicit AppMenuItem(std::shared_ptr<MenuItemData> data) : data_(std::move(data)) {}
  const std::string& id() const;
  std::string text() const;
  bool enabled() const;
  std::optional<std::string> accelerator() const;
  const std::shared_ptr<MenuItemData>& data() const { return data_; }

 private:
  std::shared_ptr<MenuItemData> data_;
};

class AppSubmenu {
 public:
  explicit AppSubmenu(std::shared_ptr<SubmenuData> data) : data_(std::move(data)) {}
  const std::string& id() const;
  const std::string& text() const;
  // The byte offset in the text of the letter that opens it with Alt; none for a submenu made
  // with `new_submenu`.
  std::optional<std::size_t> access_key() const;
  const std::shared_ptr<SubmenuData>& data() const { return data_; }

 private:
  std::shared_ptr<SubmenuData> data_;
};

// A standard entry that the platform carries out itself (quit, copy, paste, ...).
struct PredefinedEntry {
  enum class Kind {
    KeyboardShortcuts,  // a window listing the menu's accelerators
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Separator
  };
  Kind kind;
  std::string text;
  std::optional<std::size_t> access_key;  // as for a submenu
};

using MenuEntry = std::variant<AppMenuItem, AppSubmenu, PredefinedEntry>;

struct AppMenu {
  std::vector<MenuEntry> entries;
};

// What a backend reads of a submenu to show it.
bool submenu_enabled(const AppSubmenu& submenu);
std::vector<MenuEntry> submenu_entries(const AppSubmenu& submenu);

// The platform's standard menu; it always has a Help submenu with id HELP_SUBMENU_ID holding one
// standard entry. Its submenus and entries have access keys.
Result<AppMenu> default_app_menu(const AppRef& app);
// `accelerator` uses the form "CmdOrCtrl+," (modifiers joined by "+", then the key).
Result<AppMenuItem> new_menu_item(const AppRef& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator);
Result<AppSubmenu> new_submenu(const AppRef& app, std::string text, bool enabled,
                               std::vector<MenuEntry> entries);
// Searches the top level of the menu for an entry with the id.
std::optional<MenuEntry> find_menu_entry(const AppMenu& menu, std::string_view id);
// Fails when the entry is the submenu itself or holds it. On a submenu of the application menu the
// menu is shown again on the main thread, with a wait as for an item change.
Result<void> append_menu_entry(const AppSubmenu& submenu, MenuEntry entry);
// On the main thread only.
Result<void> set_app_menu(const AppRef& app, AppMenu menu);
// Wait for the main thread when the item is on the application menu.
Result<void> set_menu_item_text(const AppMenuItem& item, std::string text);
Result<void> set_menu_item_enabled(const AppMenuItem& item, bool enabled);

}  // namespace framework
