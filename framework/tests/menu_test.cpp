// The menu model and its changes on the main thread.

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "test_app.hpp"

namespace framework::test {
namespace {

using headless::MenuRecord;
using ::testing::ElementsAre;

// Collects only the display texts, so entries can be compared without their other fields.
std::vector<std::string> texts(const std::vector<MenuRecord>& records) {
  std::vector<std::string> result;
  for (const auto& record : records) result.push_back(record.text);
  return result;
}

class Menus : public TestApp {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  AppMenuItem item(std::string id, std::string text) {
    // Builds an enabled item with no accelerator. EXPECT_TRUE is used because ASSERT cannot be
    // used in a function returning a value.
    auto made = new_menu_item(app(), std::move(id), std::move(text), true, std::nullopt);
    EXPECT_TRUE(made);
    return *made;
  }

  // The default menu with `extra` appended to its Help submenu, set as the application menu.
  void install(std::vector<AppMenuItem> extra) {
    auto menu = default_app_menu(app());
    ASSERT_TRUE(menu);
    for (auto& entry : extra) {
      // Help is looked up again on every pass, and each extra entry goes after whatever is already
      // in it.
      auto help = find_menu_entry(*menu, HELP_SUBMENU_ID);
      ASSERT_TRUE(help && std::holds_alternative<AppSubmenu>(*help));
      ASSERT_TRUE(append_menu_entry(std::get<AppSubmenu>(*help), entry));
    }
    // Only this call makes the menu the one the driver shows.
    ASSERT_TRUE(set_app_menu(app(), *menu));
  }
};

// A record's text with "_" before its access key, as a menu shows it.
std::string marked(const MenuRecord& record) {
  std::string text = record.text;
  // access_key is an index into the text: "Cut" with key 2 becomes "Cu_t".
  if (record.access_key) text.insert(*record.access_key, "_");
  return text;
}

TEST_F(Menus, DefaultMenuHasStandardMenusWithAccessKeysAndAHelpSubmenuWithOneEntry) {
  install({});
  struct Expected {
    std::string title;
    std::vector<std::string> entries;  // separators as ""
  };
  const std::vector<Expected> expected = {
      {"_File", {"_Close Window", "_Quit"}},
      {"_Edit", {"_Undo", "_Redo", "", "Cu_t", "_Copy", "_Paste", "", "Select _All"}},
      {"_Help", {"_Keyboard Shortcuts"}},
  };
  const auto& shown = driver->menu();
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(shown[i].kind, MenuRecord::Kind::Submenu);
    EXPECT_EQ(marked(shown[i]), expected[i].title);
    std::vector<std::string> entries;
    for (const auto& entry : shown[i].entries) entries.push_back(marked(entry));
    EXPECT_EQ(entries, expected[i].entries);
  }
  const auto* help = driver->menu_entry(HELP_SUBMENU_ID);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->entries[0].predefined, PredefinedEntry::Kind::KeyboardShortcuts);
  // The default menu has no "about" entry; applications add their own.
  EXPECT_FALSE(driver->menu_entry("about"));

  // A submenu of the application's own shows its text as given.
  auto own = new_submenu(app(), "Help_Me", true, {});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->text(), "Help_Me");
  EXPECT_EQ(own->access_key(), std::nullopt);
}

TEST_F(Menus, TheShownMenuKeepsTheOrderOfAppending) {
  auto settings = new_menu_item(app(), "settings", "Settings…", true, "CmdOrCtrl+,");
  ASSERT_TRUE(settings);
  install({item("test", "Send Test"), item("about", "About"), *settings});
  const auto* help = driver->menu_entry(HELP_SUBMENU_ID);
  ASSERT_NE(help, nullptr);
  // The default shortcuts entry comes first, then the appended items in the order they were passed
  // to install.
  EXPECT_THAT(texts(help->entries),
              ElementsAre("Keyboard Shortcuts", "Send Test", "About", "Settings…"));
  EXPECT_EQ(driver->menu_entry("settings")->accelerator, "CmdOrCtrl+,");
}

TEST_F(Menus, ASubmenuCannotHoldItself) {
  auto outer = new_submenu(app(), "Outer", true, {});
  ASSERT_TRUE(outer);
  // inner holds outer, so appending outer to itself or inner to outer would form a cycle, and both
  // are refused.
  auto inner = new_submenu(app(), "Inner", true, {*outer});
  ASSERT_TRUE(inner);
  EXPECT_FALSE(append_menu_entry(*outer, *outer));
  EXPECT_FALSE(append_menu_entry(*outer, *inner));
  EXPECT_TRUE(append_menu_entry(*inner, item("x", "X")));
}

TEST_F(Menus, AnItemChangeIsCarriedOutOnTheMainThreadOnceTheItemIsOnTheMenu) {
  struct Case {
    const char* name;
    bool on_menu;
    bool from_worker;
    bool waits;  // the change returns only once the main thread has carried it out
  };
  // An item off the menu is changed at once from any thread. An item on the menu, changed from a
  // worker, blocks until the main thread has applied the change. On the main thread the change is
  // applied inline.
  const std::vector<Case> cases = {
      {"off the menu, from a worker", false, true, false},
      {"on the menu, from a worker", true, true, true},
      {"on the menu, on the main thread", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("item-") + c.name;
    auto changed = item(id, "Check for Updates…");
    if (c.on_menu) install({changed});
    std::atomic<bool> returned = false;
    auto change = [&] {
      EXPECT_TRUE(set_menu_item_text(changed, "Downloading…"));
      EXPECT_TRUE(set_menu_item_enabled(changed, false));
      returned = true;
    };
    std::thread worker;
    if (c.from_worker) {
      worker = std::thread(change);
    } else {
      change();
    }
    if (c.waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(returned);
      // While the worker waits, the item still shows its old text, because the change has not been
      // applied yet.
      EXPECT_EQ(changed.text(), "Check for Updates…");
      while (!returned) driver->run_until_idle();
    }
    if (worker.joinable()) worker.join();
    EXPECT_EQ(changed.text(), "Downloading…");
    EXPECT_FALSE(changed.enabled());
    const auto* shown = driver->menu_entry(id);
    // The driver shows the item only in the cases that installed it.
    ASSERT_EQ(shown != nullptr, c.on_menu);
    if (shown) {
      EXPECT_EQ(shown->text, "Downloading…");
      EXPECT_FALSE(shown->enabled);
    }
  }
}

TEST_F(Menus, AppendingToTheShownMenuShowsItAgain) {
  install({});
  auto menu_help = driver->menu_entry(HELP_SUBMENU_ID);
  ASSERT_NE(menu_help, nullptr);
  auto menu = default_app_menu(app());
  // The menu is set again and its Help submenu changed afterwards. The late entry shows without
  // another set_app_menu call.
  ASSERT_TRUE(set_app_menu(app(), *menu));
  auto help = std::get<AppSubmenu>(*find_menu_entry(*menu, HELP_SUBMENU_ID));
  ASSERT_TRUE(append_menu_entry(help, item("late", "Late")));
  EXPECT_NE(driver->menu_entry("late"), nullptr);
}

TEST_F(Menus, ChoicesReachTheMenuHandler) {
  // The fixture's driver is dropped so the app can be restarted with a builder that has a menu
  // handler.
  driver.reset();
  std::vector<std::string> chosen;
  AppBuilder builder;
  builder.set_menu_event_handler(
      [&](const AppRef&, const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(start(std::move(builder)));
  driver->select_menu("about");
  driver->select_menu("About");
  // Ids reach the handler as given, with case kept, whether or not an entry has that id.
  EXPECT_THAT(chosen, ElementsAre("about", "About"));
}

TEST_F(Menus, SettingTheMenuOffTheMainThreadFails) {
  auto menu = default_app_menu(app());
  std::optional<Result<void>> set;
  // Setting the menu from a worker returns an error; the worker does not wait for the main thread.
  std::thread([&] { set = set_app_menu(app(), *menu); }).join();
  ASSERT_TRUE(set);
  EXPECT_FALSE(*set);
}

}  // namespace
}  // namespace framework::test
