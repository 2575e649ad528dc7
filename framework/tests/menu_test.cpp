// The menu model and its changes on the main thread.

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "test_app.hpp"

namespace framework::test {
namespace {

using headless::MenuRecord;
using ::testing::ElementsAre;

std::vector<std::string> texts(const std::vector<MenuRecord>& records) {
  std::vector<std::string> result;
  for (const auto& record : records) result.push_back(record.text);
  return result;
}

class Menus : public TestApp {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  AppMenuItem item(std::string id, std::string text) {
    auto made = new_menu_item(app(), std::move(id), std::move(text), true, std::nullopt);
    EXPECT_TRUE(made);
    return *made;
  }

  // The default menu with `extra` appended to its Help submenu, set as the application menu.
  void install(std::vector<AppMenuItem> extra) {
    auto menu = default_app_menu(app());
    ASSERT_TRUE(menu);
    for (auto& entry : extra) {
      auto help = find_menu_entry(*menu, HELP_SUBMENU_ID);
      ASSERT_TRUE(help && std::holds_alternative<AppSubmenu>(*help));
      ASSERT_TRUE(append_menu_entry(std::get<AppSubmenu>(*help), entry));
    }
    ASSERT_TRUE(set_app_menu(app(), *menu));
  }
};

TEST_F(Menus, DefaultMenuHasAHelpSubmenuWithOneStandardEntry) {
  auto menu = default_app_menu(app());
  ASSERT_TRUE(menu);
  auto help = find_menu_entry(*menu, HELP_SUBMENU_ID);
  ASSERT_TRUE(help && std::holds_alternative<AppSubmenu>(*help));
  auto entries = submenu_entries(std::get<AppSubmenu>(*help));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::get<PredefinedEntry>(entries[0]).kind, PredefinedEntry::Kind::About);
  EXPECT_EQ(std::get<PredefinedEntry>(entries[0]).text, "About Sample");
  EXPECT_FALSE(find_menu_entry(*menu, "about"));
}

TEST_F(Menus, TheShownMenuKeepsTheOrderOfAppending) {
  auto settings = new_menu_item(app(), "settings", "Settings…", true, "CmdOrCtrl+,");
  ASSERT_TRUE(settings);
  install({item("test", "Send Test"), item("about", "About"), *settings});
  const auto* help = driver->menu_entry(HELP_SUBMENU_ID);
  ASSERT_NE(help, nullptr);
  EXPECT_THAT(texts(help->entries), ElementsAre("About Sample", "Send Test", "About", "Settings…"));
  EXPECT_EQ(driver->menu_entry("settings")->accelerator, "CmdOrCtrl+,");
}

TEST_F(Menus, ASubmenuCannotHoldItself) {
  auto outer = new_submenu(app(), "Outer", true, {});
  ASSERT_TRUE(outer);
  auto inner = new_submenu(app(), "Inner", true, {*outer});
  ASSERT_TRUE(inner);
  EXPECT_FALSE(append_menu_entry(*outer, *outer));
  EXPECT_FALSE(append_menu_entry(*outer, *inner));
  EXPECT_TRUE(append_menu_entry(*inner, item("x", "X")));
}

TEST_F(Menus, ItemChangesOffTheMenuApplyAtOnce) {
  auto loose = item("loose", "Before");
  std::thread([&] {
    EXPECT_TRUE(set_menu_item_text(loose, "After"));
    EXPECT_TRUE(set_menu_item_enabled(loose, false));
  }).join();
  EXPECT_EQ(loose.text(), "After");
  EXPECT_FALSE(loose.enabled());
}

TEST_F(Menus, ItemChangeFromAWorkerWaitsForTheMainThread) {
  auto check = item("check-for-updates", "Check for Updates…");
  install({check});
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    EXPECT_TRUE(set_menu_item_text(check, "Downloading…"));
    EXPECT_TRUE(set_menu_item_enabled(check, false));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  EXPECT_EQ(check.text(), "Check for Updates…");
  while (!returned) driver->run_until_idle();
  worker.join();
  EXPECT_EQ(driver->menu_entry("check-for-updates")->text, "Downloading…");
  EXPECT_FALSE(driver->menu_entry("check-for-updates")->enabled);
}

TEST_F(Menus, ItemChangeOnTheMainThreadIsShownAtOnce) {
  auto check = item("check", "Check");
  install({check});
  ASSERT_TRUE(set_menu_item_text(check, "Restart"));
  EXPECT_EQ(driver->menu_entry("check")->text, "Restart");
}

TEST_F(Menus, AppendingToTheShownMenuShowsItAgain) {
  install({});
  auto menu_help = driver->menu_entry(HELP_SUBMENU_ID);
  ASSERT_NE(menu_help, nullptr);
  auto menu = default_app_menu(app());
  ASSERT_TRUE(set_app_menu(app(), *menu));
  auto help = std::get<AppSubmenu>(*find_menu_entry(*menu, HELP_SUBMENU_ID));
  ASSERT_TRUE(append_menu_entry(help, item("late", "Late")));
  EXPECT_NE(driver->menu_entry("late"), nullptr);
}

TEST_F(Menus, ChoicesReachTheMenuHandler) {
  driver.reset();
  std::vector<std::string> chosen;
  AppBuilder builder;
  builder.set_menu_event_handler(
      [&](const AppRef&, const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(start(std::move(builder)));
  driver->select_menu("about");
  driver->select_menu("About");
  EXPECT_THAT(chosen, ElementsAre("about", "About"));
}

TEST_F(Menus, SettingTheMenuOffTheMainThreadFails) {
  auto menu = default_app_menu(app());
  std::optional<Result<void>> set;
  std::thread([&] { set = set_app_menu(app(), *menu); }).join();
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set);
}

}  // namespace
}  // namespace framework::test
