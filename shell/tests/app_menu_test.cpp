// The application menu as start-up installs it, and what its choices do.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <framework/menu.hpp>

#include "lib/about_window.hpp"
#include "lib/app_menu.hpp"
#include "shell_app.hpp"
#include "update_test_app.hpp"
#include "updater/updater.hpp"

namespace pelmor::test {
namespace {

using framework::headless::MenuRecord;

class AppMenu : public ShellApp {
 protected:
  // The hook rewrites only the updater endpoints inside the plugins JSON and keeps every other
  // plugin setting as given.
  void SetUp() override {
    ShellApp::SetUp();
    // The update check that the menu starts must not leave this machine: nothing listens here.
    adjust_settings = [](ShellSettings& settings) {
      auto plugins = nlohmann::json::parse(settings.plugins_json);
      plugins["updater"]["endpoints"] = {"http://127.0.0.1:9/desktop/latest.json"};
      settings.plugins_json = plugins.dump();
    };
  }
  // Counts every window opened with the given label, destroyed ones included.
  int opened(std::string_view label) {
    int count = 0;
    for (const auto* window : driver->opened_windows()) count += window->spec.label == label;
    return count;
  }
};

// Help must hold the framework's Keyboard Shortcuts entry followed by the four shell items in
// order, all enabled, with Settings as the only entry that has an accelerator.
TEST_F(AppMenu, HelpHoldsTheFrameworkEntryThenTheShellsItemsInOrder) {
  ASSERT_TRUE(start());
  const auto* help = driver->menu_entry(framework::HELP_SUBMENU_ID);
  ASSERT_NE(help, nullptr);
  struct Expected {
    MenuRecord::Kind kind;
    std::string id, text;
    std::optional<std::string> accelerator;
  };
  const std::vector<Expected> expected = {
      {MenuRecord::Kind::Predefined, "", "Keyboard Shortcuts", std::nullopt},
      {MenuRecord::Kind::Item, "test-notification", "Send Test Notification", std::nullopt},
      {MenuRecord::Kind::Item, "about", "About Pelmor", std::nullopt},
      {MenuRecord::Kind::Item, "check-for-updates", "Check for Updates\u2026", std::nullopt},
      {MenuRecord::Kind::Item, "settings", "Settings\u2026", "CmdOrCtrl+,"},
  };
  ASSERT_EQ(help->entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = help->entries[i];
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(entry.kind, expected[i].kind);
    EXPECT_EQ(entry.id, expected[i].id);
    EXPECT_EQ(entry.text, expected[i].text);
    EXPECT_EQ(entry.accelerator, expected[i].accelerator);
    EXPECT_TRUE(entry.enabled);
  }
  // The framework's entry is no second About.
  EXPECT_EQ(help->entries[0].predefined, framework::PredefinedEntry::Kind::KeyboardShortcuts);
  // The shell's texts are shown as given, without access keys.
  for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_FALSE(help->entries[i].access_key);
  // The update state came with its menu item.
  auto updates = framework::find_app_state<Updates>(app());
  ASSERT_NE(updates, nullptr);
  // Registering Updates is a side effect of building the menu item, so finding it here shows the
  // update item was wired up.
  EXPECT_EQ(updates->menu_item().id(), CHECK_FOR_UPDATES_ID);
}

// A menu holding only File gains a Help submenu as its second entry, with the four shell items in
// order and no predefined entry.
TEST_F(AppMenu, AMenuWithoutHelpGetsAHelpSubmenuAtItsEnd) {
  ASSERT_TRUE(start({"pelmor"}, false));
  auto file = framework::new_submenu(app(), "File", true, {});
  ASSERT_TRUE(file);
  framework::AppMenu menu{{*file}};
  ASSERT_TRUE(add_shell_menu_items(app(), menu));
  ASSERT_EQ(menu.entries.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<framework::AppSubmenu>(menu.entries[1]));
  const auto& help = std::get<framework::AppSubmenu>(menu.entries[1]);
  EXPECT_EQ(help.text(), "Help");
  EXPECT_TRUE(framework::submenu_enabled(help));
  std::vector<std::string> ids;
  for (const auto& entry : framework::submenu_entries(help))
    ids.push_back(std::get<framework::AppMenuItem>(entry).id());
  EXPECT_EQ(ids, (std::vector<std::string>{"test-notification", "about", "check-for-updates",
                                           "settings"}));
}

// A menu failure set in the driver options makes launch fail, and the menu's error text passes
// through unchanged.
TEST_F(AppMenu, AMenuThatCannotBeSetEndsStartUp) {
  framework::headless::HeadlessOptions options;
  options.menu_failure = "no menu here";
  auto started = launch({"pelmor"}, true, options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "no menu here");
}

// Only the four exact ids act. Case variants, a trailing space, an unknown id and the empty id
// open nothing, run no script, queue no route and do not exit.
TEST_F(AppMenu, ChoicesAreMatchedByExactId) {
  struct Case {
    std::string id;
    int about_windows;  // About windows opened
    bool test_script;   // the test notification's script ran in the main window
    std::optional<std::string> route;
    int update_events;  // an update check ran: "Checking", then back to idle
  };
  const std::vector<Case> cases = {
      {"about", 1, false, std::nullopt, 0},
      {"settings", 0, false, "/settings", 0},
      {"test-notification", 0, true, std::nullopt, 0},
      {"check-for-updates", 0, false, std::nullopt, 2},
      {"About", 0, false, std::nullopt, 0},
      {"SETTINGS", 0, false, std::nullopt, 0},
      {"Test-Notification", 0, false, std::nullopt, 0},
      {"about ", 0, false, std::nullopt, 0},
      {"quit", 0, false, std::nullopt, 0},
      {"", 0, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    ASSERT_TRUE(start());
    driver->select_menu(c.id);
    EXPECT_EQ(opened("about"), c.about_windows);
    const std::vector<std::string> scripts =
        c.test_script ? std::vector<std::string>{std::string(TEST_NOTIFICATION_SCRIPT)}
                      : std::vector<std::string>{};
    std::vector<std::string> others;
    int update_events = 0;
    // Update event scripts are counted apart by their prefix, so the check's two events do not
    // disturb the comparison of the other scripts.
    for (const auto& script : scripts_run()) {
      if (script.starts_with(UPDATE_EVENT_PREFIX))
        ++update_events;
      else
        others.push_back(script);
    }
    EXPECT_EQ(others, scripts);
    EXPECT_EQ(update_events, c.update_events);
    EXPECT_EQ(pending_route(), c.route);
    EXPECT_EQ(driver->exit_code(), std::nullopt);
  }
}

// Before the web app loads, choosing Settings only focuses the window and queues the route.
// Loading the app delivers the route script once, and a second choice with the app showing
// delivers it at once and leaves nothing pending.
TEST_F(AppMenu, SettingsIsDeliveredOnceTheWebAppHasLoadedAndBringsTheWindowForward) {
  ASSERT_TRUE(start());
  const int focused = main_window().focused;
  driver->select_menu("settings");
  EXPECT_EQ(main_window().focused, focused + 1);
  EXPECT_TRUE(scripts_run().empty());
  load_web_app();
  EXPECT_EQ(scripts_run(), std::vector<std::string>{route_script("/settings", app_origin())});
  // With the web app showing, the path goes in at once.
  driver->select_menu("settings");
  EXPECT_EQ(scripts_run().size(), 2u);
  EXPECT_EQ(scripts_run().back(), route_script("/settings", app_origin()));
  EXPECT_EQ(pending_route(), std::nullopt);
}

TEST_F(AppMenu, TheTestNotificationNeedsTheMainWindow) {
  ASSERT_TRUE(start({"pelmor"}, false));
  send_test_notification(app());  // no main window: nothing happens
  ASSERT_TRUE(create_main_window(app()));
  send_test_notification(app());
  // Only the call made after the main window exists runs the script, so exactly one script is
  // recorded.
  EXPECT_EQ(scripts_run(), std::vector<std::string>{std::string(TEST_NOTIFICATION_SCRIPT)});
  EXPECT_EQ(TEST_NOTIFICATION_SCRIPT,
            "Notification.requestPermission().then(p=>{if(p==='granted')new "
            "Notification('Pelmor',{body:'Notifications are working.',data:{url:'/'}})})");
}

}  // namespace
}  // namespace pelmor::test
