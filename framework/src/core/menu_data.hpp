#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/menu.hpp"

namespace framework {

class AppCore;

// Shared by every handle of an item. Once the item is on the application menu its fields change
// only on the main thread; other threads may read them under the lock.
struct MenuItemData {
  std::string id;
  std::weak_ptr<AppCore> app;
  mutable std::mutex mutex;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  bool on_app_menu = false;
};

struct SubmenuData {
  std::string id;
  std::string text;
  std::optional<std::size_t> access_key;
  bool enabled = true;
  std::weak_ptr<AppCore> app;
  mutable std::mutex mutex;
  std::vector<MenuEntry> entries;
  bool on_app_menu = false;
};

// Calls `visit` for every entry, depth first, the entries of submenus included.
void visit_entries(const std::vector<MenuEntry>& entries,
                   const std::function<void(const MenuEntry&)>& visit);

// Marks every item and submenu of `menu` as being on the application menu, or no longer.
void mark_app_menu(const AppMenu& menu, bool on_app_menu);

}  // namespace framework
