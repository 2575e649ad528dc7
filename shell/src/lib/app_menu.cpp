/*
 * Adds the shell's items to the framework's standard menu and routes menu choices by id. All four
 * items are created before the menu is touched, so a failure while creating them leaves the menu
 * unchanged. They are then placed in the Help submenu, which is created when missing.
 * install_app_menu wraps this between building the default menu and making it the application's.
 */
#include "lib/app_menu.hpp"

#include <optional>
#include <utility>

#include <framework/menu.hpp>
#include <framework/window.hpp>

#include "compose/compose.hpp"
#include "lib/about_window.hpp"
#include "main_window.hpp"
#include "updater/update_checks.hpp"
#include "updater/updater.hpp"

namespace pelmor {

framework::Result<void> add_shell_menu_items(const framework::AppRef& app,
                                             framework::AppMenu& menu) {
  auto about =
      framework::new_menu_item(app, std::string(ABOUT_MENU_ID), "About Pelmor", true, std::nullopt);
  if (!about) return std::unexpected(about.error());
  auto settings = framework::new_menu_item(app, std::string(SETTINGS_MENU_ID), "Settings\u2026",
                                           true, "CmdOrCtrl+,");
  if (!settings) return std::unexpected(settings.error());
  auto check = updater_menu_item(app);
  if (!check) return std::unexpected(check.error());
  auto test = framework::new_menu_item(app, std::string(TEST_NOTIFICATION_MENU_ID),
                                       "Send Test Notification", true, std::nullopt);
  if (!test) return std::unexpected(test.error());

  std::optional<framework::AppSubmenu> help;
  auto entry = framework::find_menu_entry(menu, framework::HELP_SUBMENU_ID);
  // An entry with the Help id that is not a submenu counts as absent, and a new "Help" submenu is
  // added at the end of the menu instead.
  if (entry && std::holds_alternative<framework::AppSubmenu>(*entry)) {
    help = std::get<framework::AppSubmenu>(*entry);
    if (auto appended = framework::append_menu_entry(*help, *test); !appended) return appended;
  } else {
    // The new submenu starts with the test item, so in both branches it comes before the other
    // three.
    auto made = framework::new_submenu(app, "Help", true, {*test});
    if (!made) return std::unexpected(made.error());
    help = *made;
    menu.entries.emplace_back(*made);
  }
  // This order fixes the menu: About, Check for Updates, Settings. A failed append returns at once
  // and leaves the items already appended in place.
  for (const auto* item : {&*about, &*check, &*settings}) {
    if (auto appended = framework::append_menu_entry(*help, *item); !appended) return appended;
  }
  return {};
}

framework::Result<void> install_app_menu(const framework::AppRef& app) {
  auto menu = framework::default_app_menu(app);
  if (!menu) return std::unexpected(menu.error());
  if (auto added = add_shell_menu_items(app, *menu); !added) return added;
  return framework::set_app_menu(app, std::move(*menu));
}

void on_menu_selected(const framework::AppRef& app, const std::string& id) {
  if (id == ABOUT_MENU_ID) {
    open_about_window(app);
  } else if (id == SETTINGS_MENU_ID) {
    navigate_to(app, SETTINGS_ROUTE);
  } else if (id == TEST_NOTIFICATION_MENU_ID) {
    send_test_notification(app);
  } else if (id == CHECK_FOR_UPDATES_ID) {
    // While an installer waits the item reads "Restart to Update to …", and the check asks
    // about the install instead.
    start_manual_check(app);
  }
  // Any other id is one of the framework's standard entries, which do their own work.
}

void send_test_notification(const framework::AppRef& app) {
  auto window = framework::find_window(app, MAIN_WINDOW_LABEL);
  // Without a main window nothing happens; permission and display are left to the page script,
  // whose result is ignored.
  if (!window) return;
  (void)framework::run_page_script(*window, std::string(TEST_NOTIFICATION_SCRIPT));
}

}  // namespace pelmor
