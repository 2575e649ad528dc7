// The window operations on GTK: what a window spec asks of the window system, the queries, the
// colours a window shows before its page paints, close requests, the application menu and the
// main-thread queue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/assets.hpp"
#include "framework/menu.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

using ::testing::ElementsAre;

class WindowOperations : public WindowTest {
 protected:
  // Every test here opens plain.html, which is registered as a local page before each test.
  void SetUp() override {
    setup().local_pages["/plain.html"] = {"<!doctype html><title>plain</title>", "text/html", {}};
  }
  // The base tear-down runs first. The menu callback is cleared after it because AppMenu's
  // callback holds a reference to a vector local to its test.
  void TearDown() override {
    WindowTest::TearDown();
    setup().menu = nullptr;
  }
  // Only label and url are set; each test changes the other fields it checks.
  framework::PageWindowSpec spec(const std::string& label) {
    framework::PageWindowSpec spec;
    spec.label = label;
    spec.url = framework::PageUrl::local("plain.html");
    return spec;
  }
};

TEST_F(WindowOperations, AHiddenWindowShowsOnlyWhenAskedAndTakesItsTitle) {
  auto hidden = spec("main");
  hidden.visible = false;
  hidden.title = "First";
  auto window = open(std::move(hidden));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native(window))));
  EXPECT_STREQ(gtk_window_get_title(native(window)), "First");

  ASSERT_TRUE(framework::show_window(window));
  ASSERT_TRUE(framework::set_window_title(window, "Second"));
  ASSERT_TRUE(framework::focus_window(window));
  ASSERT_TRUE(framework::unminimize_window(window));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native(window))));
  EXPECT_STREQ(gtk_window_get_title(native(window)), "Second");
}

// These are plain function pointers, so only captureless lambdas fit: set edits the spec before
// opening, and check inspects the resulting GtkWindow.
struct FlagCase {
  const char* name;
  void (*set)(framework::PageWindowSpec&);
  void (*check)(GtkWindow*);
};

class WindowFlags : public WindowOperations, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(WindowFlags, ReachTheWindowSystem) {
  auto flagged = spec("main");
  GetParam().set(flagged);
  auto window = open(std::move(flagged));
  GetParam().check(native(window));
}

// The name lambda makes each case's name part of the test name, so every name must be a valid
// identifier of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Specs, WindowFlags,
    ::testing::Values(
        FlagCase{"defaults", [](framework::PageWindowSpec&) {},
                 [](GtkWindow* window) {
                   // By default the window is resizable, framed by the window system with no
                   // custom title bar, and listed in the taskbar.
                   EXPECT_TRUE(gtk_window_get_resizable(window));
                   EXPECT_TRUE(gtk_window_get_decorated(window));
                   EXPECT_EQ(gtk_window_get_titlebar(window), nullptr);
                   EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
                 }},
        FlagCase{"fixed_size", [](framework::PageWindowSpec& s) { s.resizable = false; },
                 [](GtkWindow* window) { EXPECT_FALSE(gtk_window_get_resizable(window)); }},
        FlagCase{"frameless",
                 [](framework::PageWindowSpec& s) {
                   // With neither the system frame nor the shadow, the window is undecorated.
                   s.system_frame = false;
                   s.frameless_shadow = false;
                 },
                 [](GtkWindow* window) { EXPECT_FALSE(gtk_window_get_decorated(window)); }},
        FlagCase{"frameless_with_shadow",
                 [](framework::PageWindowSpec& s) {
                   s.system_frame = false;
                   s.frameless_shadow = true;
                 },
                 [](GtkWindow* window) {
                   // GTK draws the window's edge and shadow itself, with no title bar shown.
                   EXPECT_TRUE(gtk_window_get_decorated(window));
                   // A titlebar widget is set but never shown, so no title bar appears.
                   GtkWidget* titlebar = gtk_window_get_titlebar(window);
                   ASSERT_NE(titlebar, nullptr);
                   EXPECT_FALSE(gtk_widget_get_visible(titlebar));
                 }},
        FlagCase{"hidden_from_taskbar",
                 [](framework::PageWindowSpec& s) { s.hidden_from_taskbar = true; },
                 [](GtkWindow* window) {
                   // Hiding from the taskbar sets the pager hint too.
                   EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
                   EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowOperations, SizePositionAndOwnerAreHonouredAndReportedInPhysicalPixels) {
  auto owner = open(spec("main"));
  auto placed = spec("placed");
  placed.inner_size = framework::LogicalSize{500, 300};
  placed.min_inner_size = framework::LogicalSize{400, 200};
  placed.position = framework::LogicalPosition{100, 80};
  placed.owner = "main";
  auto window = open(std::move(placed));

  // The owner becomes the window's GTK transient parent.
  EXPECT_EQ(gtk_window_get_transient_for(native(window)), native(owner));
  auto* view = find_widget(GTK_WIDGET(native(window)), WEBKIT_TYPE_WEB_VIEW);
  ASSERT_NE(view, nullptr);
  int min_width = 0, min_height = 0;
  // The minimum inner size lands on the web view's size request, not on the window.
  gtk_widget_get_size_request(view, &min_width, &min_height);
  EXPECT_EQ(min_width, 400);
  EXPECT_EQ(min_height, 200);
  // Without a window manager (Xvfb) the outer rectangle is the window's own.
  ASSERT_TRUE(wait_until([&] {
    auto size = framework::window_outer_size(window);
    auto position = framework::window_outer_position(window);
    return size && position && size->width == 500 && size->height == 300 && position->x == 100 &&
           position->y == 80;
  }));
  auto scale = framework::window_scale_factor(window);
  ASSERT_TRUE(scale);
  EXPECT_EQ(*scale, 1.0);
}

TEST_F(WindowOperations, AnOwnerThatDoesNotExistIsAnError) {
  auto orphan = spec("orphan");
  orphan.owner = "missing";
  // open_web_window is called directly so that its falsy result can be checked: naming an owner
  // that no window has fails the open.
  auto window = framework::open_web_window(app(), std::move(orphan));
  EXPECT_FALSE(window);
}

struct ThemeCase {
  const char* name;
  bool prefer_dark;
  framework::Theme theme;
};

class DesktopTheme : public WindowOperations, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(DesktopTheme, FollowsTheDesktopsPreference) {
  auto window = open(spec("main"));
  GtkSettings* settings = gtk_settings_get_default();
  // The dark preference is a global GTK setting. It is reset to FALSE before the assertions so
  // that a failing ASSERT cannot leave it set for later tests.
  g_object_set(settings, "gtk-application-prefer-dark-theme", GetParam().prefer_dark, nullptr);
  auto theme = framework::window_theme(window);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  ASSERT_TRUE(theme) << theme.error().text;
  EXPECT_EQ(*theme, GetParam().theme);
}

INSTANTIATE_TEST_SUITE_P(Preferences, DesktopTheme,
                         ::testing::Values(ThemeCase{"light", false, framework::Theme::Light},
                                           ThemeCase{"dark", true, framework::Theme::Dark}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowOperations, TheViewShowsThePageBackgroundWhereThePagePaintsNothing) {
  auto coloured = spec("main");
  coloured.inner_size = framework::LogicalSize{320, 200};
  auto window = open(std::move(coloured));
  // The window background and the page background differ, so the corner pixel shows which one the
  // view paints.
  ASSERT_TRUE(framework::set_window_background(window, {0x1c, 0x19, 0x18, 255}));
  ASSERT_TRUE(framework::set_page_background(window, {0x10, 0x20, 0x30, 255}));
  // Waiting one animation frame lets the view paint before the snapshot.
  ASSERT_TRUE(
      run_js(window, "await new Promise(r => requestAnimationFrame(() => r())); return 0;"));
  auto file = std::filesystem::current_path() / "e2e-background.png";
  ASSERT_TRUE(snapshot(window, file));
  auto pixels = read_pixels(file);
  ASSERT_TRUE(pixels) << pixels.error().text;
  // The page's 0x10, 0x20, 0x30 are packed as 0x102030: where the page paints nothing, the page
  // background shows, not the window's 0x1c1918.
  EXPECT_EQ(pixels->at(0, 0), 0x102030u);
}

TEST_F(WindowOperations, ACloseRequestIsReportedAndTheWindowStays) {
  std::vector<framework::WindowEventKind> events;
  auto closable = spec("main");
  // The handler records each window event. Closing through GTK must produce exactly one
  // CloseRequested and leave the window open.
  closable.window_event_handler = [&](const framework::PageWindow&,
                                      framework::WindowEventKind kind) { events.push_back(kind); };
  auto window = open(std::move(closable));
  gtk_window_close(native(window));
  ASSERT_TRUE(wait_until([&] { return !events.empty(); }));
  EXPECT_THAT(events, ElementsAre(framework::WindowEventKind::CloseRequested));
  EXPECT_TRUE(framework::find_window(app(), "main"));
  ASSERT_TRUE(framework::destroy_window(window));
  ASSERT_TRUE(wait_until([&] { return observed.back()->destroyed; }));
  EXPECT_FALSE(framework::find_window(app(), "main"));
  // The window is already destroyed, so it is dropped from opened before the fixture's tear-down.
  opened.clear();
}

// The process of a window's page ends under it: the handler hears why, and a reload brings the
// page back in a new process, at the address its document had reached.
TEST_F(WindowOperations, ALostPageIsReportedAndReloadsWhereItWas) {
  std::vector<framework::PageProcessLoss> losses;
  auto spec = this->spec("main");
  spec.page_process_handler = [&](const framework::PageWindow&, framework::PageProcessLoss loss) {
    losses.push_back(loss);
  };
  auto window = open(std::move(spec));
  // pushState changes the address without a load, so only the document's own state holds
  // plain.html?moved.
  ASSERT_TRUE(run_js(window, "history.pushState(null, '', 'plain.html?moved'); return 0;"));
  const auto moved = framework::local_page_url("plain.html?moved");

  webkit_web_view_terminate_web_process(view_of(window));
  ASSERT_TRUE(wait_until([&] { return !losses.empty(); }));
  EXPECT_THAT(losses, ElementsAre(framework::PageProcessLoss::Ended));
  ASSERT_TRUE(framework::reload_page(window));
  // Two finished loads, the first open and the reload, with the last one at the moved address.
  ASSERT_TRUE(wait_until([&] { return observed.back()->loads_finished.size() == 2; }));
  EXPECT_EQ(observed.back()->loads_finished.back(), moved);
  // The new process has the page side of the command channel too.
  auto page = run_js(window,
                     "return [location.href, document.title, history.length, "
                     "typeof window.__FRAMEWORK_INTERNALS__.invoke];");
  ASSERT_TRUE(page);
  // A history.length of 2 counts the first entry and the pushed one, kept across the reload.
  // invoke being a function shows the command channel was set up again.
  EXPECT_EQ(*page, json({moved, "plain", 2, "function"}));
  // Still one loss: the reload itself reported none.
  EXPECT_EQ(losses.size(), 1u);
}

TEST_F(WindowOperations, JobsPostedFromOtherThreadsRunOnTheMainThread) {
  auto main_thread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> all_on_main{true};
  std::vector<std::thread> posters;
  // Four threads post 50 jobs each, 200 in all. The counters are atomic because the jobs write
  // them and the test thread reads them.
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        (void)framework::post_to_main_thread(app(), [&] {
          if (std::this_thread::get_id() != main_thread) all_on_main = false;
          ++ran;
        });
      }
    });
  }
  // Joining first means every job has been posted before the count is awaited.
  for (auto& poster : posters) poster.join();
  // EXPECT rather than ASSERT, so all_on_main is still checked even when some jobs never ran.
  EXPECT_TRUE(wait_until([&] { return ran == 200; }));
  EXPECT_TRUE(all_on_main);
}

class AppMenu : public WindowOperations {
 protected:
  // Returns the window's menu bar widget, or null when it has none.
  GtkMenuBar* menu_bar(const framework::PageWindow& window) {
    return GTK_MENU_BAR(find_widget(GTK_WIDGET(native(window)), GTK_TYPE_MENU_BAR));
  }
};

TEST_F(AppMenu, ShowsInTheMainWindowWithAcceleratorsAndLiveItemChanges) {
  std::vector<std::string> chosen;
  // Records the id of each chosen item.
  setup().menu = [&](const std::string& id) { chosen.push_back(id); };
  auto window = open(spec("main"));
  auto other = open(spec("other"));

  auto menu = framework::default_app_menu(app());
  ASSERT_TRUE(menu);
  // CmdOrCtrl+, is read as Control and comma on GTK, as the accelerator check below shows.
  auto settings = framework::new_menu_item(app(), "settings", "Settings…", true, "CmdOrCtrl+,");
  ASSERT_TRUE(settings);
  auto help = framework::find_menu_entry(*menu, framework::HELP_SUBMENU_ID);
  ASSERT_TRUE(help);
  // Appended to the Help submenu, after its own Keyboard Shortcuts item.
  ASSERT_TRUE(framework::append_menu_entry(std::get<framework::AppSubmenu>(*help), *settings));
  ASSERT_TRUE(framework::set_app_menu(app(), *menu));

  GtkMenuBar* bar = menu_bar(window);
  ASSERT_NE(bar, nullptr);
  // Only the main window gets the menu bar.
  EXPECT_EQ(menu_bar(other), nullptr);
  EXPECT_THAT(labels_of(GTK_MENU_SHELL(bar)), ElementsAre("_File", "_Edit", "_Help"));
  GtkMenuItem* help_item = item_labelled(GTK_MENU_SHELL(bar), "Help");
  ASSERT_NE(help_item, nullptr);
  auto* help_menu = GTK_MENU_SHELL(gtk_menu_item_get_submenu(help_item));
  EXPECT_THAT(labels_of(help_menu), ElementsAre("_Keyboard Shortcuts", "Settings…"));

  // Ctrl and the comma key choose the item.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(native(window)), GDK_KEY_comma, GDK_CONTROL_MASK));
  EXPECT_THAT(chosen, ElementsAre("settings"));

  // Changes made after set_app_menu reach the widget already shown, both its label and its
  // sensitivity.
  ASSERT_TRUE(framework::set_menu_item_text(*settings, "Preferences…"));
  ASSERT_TRUE(framework::set_menu_item_enabled(*settings, false));
  GtkMenuItem* renamed = item_labelled(help_menu, "Preferences…");
  ASSERT_NE(renamed, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(renamed)));
}

TEST_F(AppMenu, AnUnreadableAcceleratorIsAnErrorAndKeepsTheMenuShown) {
  auto window = open(spec("main"));
  auto menu = framework::default_app_menu(app());
  ASSERT_TRUE(menu);
  ASSERT_TRUE(framework::set_app_menu(app(), *menu));
  // The item is made without complaint; the unknown modifier is caught only when set_app_menu
  // builds the menu.
  auto item = framework::new_menu_item(app(), "odd", "Odd", true, "Hyper+Comma");
  ASSERT_TRUE(item);
  // A copy of the shown menu, with the bad item added at its end.
  auto bad = *menu;
  bad.entries.emplace_back(*item);
  auto set = framework::set_app_menu(app(), bad);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "unknown modifier `Hyper` in the accelerator `Hyper+Comma`");
  GtkMenuBar* bar = menu_bar(window);
  ASSERT_NE(bar, nullptr);
  // The failed set leaves the earlier menu bar in place.
  EXPECT_THAT(labels_of(GTK_MENU_SHELL(bar)), ElementsAre("_File", "_Edit", "_Help"));
}

}  // namespace
}  // namespace e2e

// Runs every test of this file through e2e::run_tests.
int main(int argc, char** argv) {
  return e2e::run_tests(argc, argv);
}
