#pragma once

// The application menu: the framework's standard menu with the shell's four items at the end of
// its Help submenu, and what choosing them does.

#include <string>
#include <string_view>

#include <framework/app_ref.hpp>
#include <framework/error.hpp>
#include <framework/menu.hpp>

namespace pelmor {

inline constexpr std::string_view ABOUT_MENU_ID = "about";
inline constexpr std::string_view SETTINGS_MENU_ID = "settings";
inline constexpr std::string_view TEST_NOTIFICATION_MENU_ID = "test-notification";
inline constexpr std::string_view SETTINGS_ROUTE = "/settings";

// Asks for the notification permission in the web app and, when granted, shows one banner.
inline constexpr std::string_view TEST_NOTIFICATION_SCRIPT =
    "Notification.requestPermission().then(p=>{if(p==='granted')new Notification('Pelmor',"
    "{body:'Notifications are working.',data:{url:'/'}})})";

// Appends the four items to the menu's Help submenu: "Send Test Notification", "About Pelmor",
// "Check for Updates…" (creating `Updates` with it), "Settings…". A menu without a Help submenu
// gets one titled "Help" at its end.
framework::Result<void> add_shell_menu_items(const framework::AppRef& app,
                                             framework::AppMenu& menu);
// Builds the menu, creates `Updates` with its item, and makes the menu the application's. Any
// failing step ends it with that error. Main thread, once, after the main window exists.
framework::Result<void> install_app_menu(const framework::AppRef& app);
// The application's menu handler; ids are compared byte for byte. Main thread.
void on_menu_selected(const framework::AppRef& app, const std::string& id);
void send_test_notification(const framework::AppRef& app);

}  // namespace pelmor
