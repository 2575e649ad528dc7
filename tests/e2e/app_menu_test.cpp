// The shell's application menu, About window and update state in the real engine and the real
// GTK menu bar: choices go through the menu's widgets, links leave through the desktop's handler.

#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/menu.hpp>
#include <framework/services/url_opener.hpp>

#include "compose/compose.hpp"
#include "config/app_origin.hpp"
#include "config/context.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"
#include "harness.hpp"
#include "lib/about_window.hpp"
#include "lib/app_menu.hpp"
#include "shell_pages.hpp"
#include "stub_web_app.hpp"
#include "updater/updater.hpp"

// After gtest: X11 defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace e2e {
namespace {

// Types `key` with `modifier` held (none: 0) through the X server's test extension, so that it
// reaches the focused window as a typed key does.
void type(KeySym key, KeySym modifier = 0) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode held = modifier ? XKeysymToKeycode(display, modifier) : 0;
  const KeyCode code = XKeysymToKeycode(display, key);
  if (held) XTestFakeKeyEvent(display, held, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (held) XTestFakeKeyEvent(display, held, False, CurrentTime);
  XFlush(display);
}

// Gives `window` the keyboard focus, as a click on it would.
bool focus(GtkWindow* window) {
  gtk_window_present(window);
  return wait_until([&] { return gtk_window_has_toplevel_focus(window); });
}

using ::testing::ElementsAre;

StubWebApp* web = nullptr;
std::filesystem::path opened_urls_file;  // what the desktop's stand-in browser was asked to open
std::optional<pelmor::PackageIdentity> package;

// A page that records what its `__pelmorNativeEmit` hook receives.
constexpr const char* LISTENING_PAGE = R"(<!doctype html><title>app</title><script>
window.__events = [];
window.__pelmorNativeEmit = (name, payload) => window.__events.push([name, payload]);
</script>)";

std::vector<std::string> opened_urls() {
  std::vector<std::string> urls;
  std::ifstream in(opened_urls_file);
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

class ShellMenu : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    e2e::serve_shell_pages(setup());
    // What `run` registers, and the services the menu's choices use.
    framework::register_app_state(app(), std::make_shared<pelmor::PackageIdentity>(*package));
    framework::register_app_state(app(), std::make_shared<pelmor::Compose>());
    framework::register_app_state(app(), std::make_shared<framework::UrlOpener>(app()));
    setup().menu = [](const std::string& id) { pelmor::on_menu_selected(app(), id); };
  }

  void SetUp() override {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::external(*support::parse_url(web->origin() + "/app.html"));
    main = open(std::move(spec));
    // Once for the program, after its main window exists, as start-up does it.
    static const bool installed = [] {
      auto done = pelmor::install_app_menu(app());
      EXPECT_TRUE(done) << done.error().text;
      return true;
    }();
    (void)installed;
  }

  void TearDown() override {
    close_about();
    WindowTest::TearDown();
    prefer_dark(false);
  }

  // The shell opened it, so its destruction is watched here rather than by the harness.
  void close_about() {
    auto about = framework::find_window(app(), "about");
    if (!about) return;
    ASSERT_TRUE(framework::destroy_window(*about));
    ASSERT_TRUE(wait_until([] { return !framework::find_window(app(), "about"); }));
  }

  GtkMenuShell* help_menu() {
    auto* bar = GTK_MENU_SHELL(find_widget(GTK_WIDGET(native(*main)), GTK_TYPE_MENU_BAR));
    if (!bar) return nullptr;
    GtkMenuItem* help = item_labelled(bar, "Help");
    return help ? GTK_MENU_SHELL(gtk_menu_item_get_submenu(help)) : nullptr;
  }

  // Chooses the Help menu's item at `index` as a click would.
  void choose(std::size_t index) {
    auto* help = help_menu();
    ASSERT_NE(help, nullptr);
    auto items = menu_items(help);
    ASSERT_LT(index, items.size());
    gtk_menu_item_activate(items[index]);
  }

  // The About window once its page has filled itself in.
  std::optional<framework::PageWindow> loaded_about() {
    std::optional<framework::PageWindow> about;
    const bool loaded = wait_until([&] {
      about = framework::find_window(app(), "about");
      if (!about) return false;
      auto done = run_js(*about,
                         "return document.readyState === 'complete' && "
                         "location.href === 'app://localhost/about.html';");
      return done && *done == true;
    });
    if (!loaded) return std::nullopt;
    return about;
  }

  std::optional<framework::PageWindow> main;
};

constexpr std::size_t FRAMEWORK_ENTRY = 0, TEST_NOTIFICATION = 1, ABOUT = 2, CHECK = 3,
                      SETTINGS = 4;

TEST_F(ShellMenu, HelpListsTheShellsItemsAfterTheFrameworksEntry) {
  auto* help = help_menu();
  ASSERT_NE(help, nullptr);
  // The framework's entry has an access key; the shell's texts are shown exactly as given.
  EXPECT_THAT(labels_of(help),
              ElementsAre("_Keyboard Shortcuts", "Send Test Notification", "About Pelmor",
                          "Check for Updates\u2026", "Settings\u2026"));
  const auto items = menu_items(help);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(items[i])));
    EXPECT_EQ(gtk_menu_item_get_use_underline(items[i]), i == FRAMEWORK_ENTRY);
  }

  // Ctrl and the comma key choose Settings, which routes the app to its settings page.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(native(*main)), GDK_KEY_comma, GDK_CONTROL_MASK));
  auto& compose = framework::app_state<pelmor::Compose>(app());
  std::lock_guard lock(compose.mutex);
  EXPECT_EQ(compose.pending_route, "/settings");
  compose.pending_route.reset();
}

TEST_F(ShellMenu, AltAndTheUnderlinedLetterOpenAStandardMenu) {
  auto* bar = GTK_MENU_SHELL(find_widget(GTK_WIDGET(native(*main)), GTK_TYPE_MENU_BAR));
  ASSERT_NE(bar, nullptr);
  EXPECT_THAT(labels_of(bar), ElementsAre("_File", "_Edit", "_Help"));
  struct Case {
    KeySym key;
    std::size_t menu;
  };
  ASSERT_TRUE(focus(native(*main)));
  for (const Case& c : {Case{XK_f, 0}, Case{XK_e, 1}, Case{XK_h, 2}}) {
    SCOPED_TRACE(XKeysymToString(c.key));
    GtkWidget* submenu = gtk_menu_item_get_submenu(menu_items(bar)[c.menu]);
    ASSERT_FALSE(gtk_widget_get_mapped(submenu));
    type(c.key, XK_Alt_L);
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(submenu); }));
    gtk_menu_shell_deactivate(bar);
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(submenu); }));
  }
  // The entries of a standard menu have keys of their own.
  EXPECT_THAT(labels_of(GTK_MENU_SHELL(gtk_menu_item_get_submenu(menu_items(bar)[1]))),
              ElementsAre("_Undo", "_Redo", "Cu_t", "_Copy", "_Paste", "Select _All"));
}

// The keyboard-shortcuts windows on screen and the shortcuts each shows (its search page keeps
// copies out of sight): title and accelerator.
std::vector<std::vector<std::pair<std::string, std::string>>> shortcuts_windows() {
  std::vector<std::vector<std::pair<std::string, std::string>>> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) {
    if (!GTK_IS_SHORTCUTS_WINDOW(at->data) || !gtk_widget_get_mapped(GTK_WIDGET(at->data)))
      continue;
    auto& listed = found.emplace_back();
    // Depth first, internal children included: the window lays its shortcuts out itself.
    std::vector<GtkWidget*> pending{GTK_WIDGET(at->data)};
    while (!pending.empty()) {
      GtkWidget* widget = pending.back();
      pending.pop_back();
      if (GTK_IS_SHORTCUTS_SHORTCUT(widget) && gtk_widget_get_mapped(widget)) {
        gchar *title = nullptr, *accelerator = nullptr;
        g_object_get(widget, "title", &title, "accelerator", &accelerator, nullptr);
        listed.emplace_back(title ? title : "", accelerator ? accelerator : "");
        g_free(title);
        g_free(accelerator);
      }
      if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer list) {
              static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
            },
            &pending);
      }
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(ShellMenu, TheFrameworksEntryListsTheMenusAccelerators) {
  choose(FRAMEWORK_ENTRY);
  ASSERT_TRUE(wait_until([&] {
    const auto shown = shortcuts_windows();
    return shown.size() == 1 && !shown[0].empty();
  }));
  const auto listed = shortcuts_windows()[0];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "Settings\u2026");
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(listed[0].second.c_str(), &key, &modifiers);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_comma));
  EXPECT_EQ(modifiers, GDK_CONTROL_MASK);

  // Chosen again, the same window comes forward; it is no second About and no modal box.
  choose(FRAMEWORK_ENTRY);
  EXPECT_EQ(shortcuts_windows().size(), 1u);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) {
    EXPECT_FALSE(GTK_IS_ABOUT_DIALOG(at->data));
    if (GTK_IS_SHORTCUTS_WINDOW(at->data)) {
      EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(at->data)));
      gtk_widget_destroy(GTK_WIDGET(at->data));
    }
  }
  g_list_free(toplevels);
  EXPECT_EQ(framework::find_window(app(), "about"), std::nullopt);
}

TEST_F(ShellMenu, AboutOpensOneWindowShowingTheVersionAndIsFocusedWhenChosenAgain) {
  choose(ABOUT);
  auto about = loaded_about();
  ASSERT_TRUE(about) << "no About window";
  GtkWindow* window = native(*about);
  EXPECT_STREQ(gtk_window_get_title(window), "About Pelmor for Windows");
  EXPECT_FALSE(gtk_window_get_resizable(window));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 480);

  auto page = run_js(*about, R"js(
    window.__mark = 42;
    return {title: document.title,
            heading: document.querySelector("h1").textContent,
            version: document.querySelector(".version").textContent,
            commitShown: !document.getElementById("commit").hidden,
            years: document.getElementById("years").textContent};)js");
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ((*page)["title"], "About Pelmor for Windows");
  EXPECT_EQ((*page)["heading"], "Pelmor for Windows");
  EXPECT_EQ((*page)["version"], "Version 0.3.10 (" + std::string(pelmor::BUILD_COMMIT) + ")");
  EXPECT_EQ((*page)["commitShown"], true);
  EXPECT_THAT((*page)["years"].get<std::string>(), ::testing::MatchesRegex("2019\u2013[0-9]{4}"));

  // Chosen again while the main window has the focus: the same window comes forward, unloaded.
  gtk_window_present(native(*main));
  ASSERT_TRUE(wait_until([&] { return gtk_window_has_toplevel_focus(native(*main)); }));
  choose(ABOUT);
  EXPECT_TRUE(wait_until([&] { return gtk_window_has_toplevel_focus(window); }));
  EXPECT_EQ(framework::list_windows(app()).size(), 2u);
  auto mark = run_js(*about, "return window.__mark;");
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, 42);
}

TEST_F(ShellMenu, AKeyboardFocusRingRoundsLinksButKeepsTheButtonsCorners) {
  choose(ABOUT);
  auto about = loaded_about();
  ASSERT_TRUE(about);
  ASSERT_TRUE(focus(native(*about)));
  // Tab goes from link to link in the page's order: the button, then the footer's links.
  struct Case {
    const char* selector;
    const char* radius;  // of the element and so of its ring
  };
  for (const Case& c : {Case{"a.button", "10px"}, Case{"footer a", "6px"}}) {
    SCOPED_TRACE(c.selector);
    type(XK_Tab);
    const std::string script = std::string("const link = document.querySelector('") + c.selector +
                               R"js(');
      const style = getComputedStyle(link);
      return {focused: document.activeElement === link, visible: link.matches(":focus-visible"),
              radius: style.borderTopLeftRadius,
              outline: style.outlineWidth + " " + style.outlineStyle,
              offset: style.outlineOffset};)js";
    json focused;
    wait_until([&] {
      auto seen = run_js(*about, script);
      if (seen) focused = *seen;
      return seen && (*seen)["focused"] == true;
    });
    EXPECT_EQ(focused, (json{{"focused", true},
                             {"visible", true},
                             {"radius", c.radius},
                             {"outline", "2px solid"},
                             {"offset", "2px"}}));
  }
}

TEST_F(ShellMenu, WebLinksOfTheAboutPageOpenInTheBrowserAndThePageStays) {
  choose(ABOUT);
  auto about = loaded_about();
  ASSERT_TRUE(about);
  auto links = run_js(*about, R"js(
    window.__mark = 7;
    const hrefs = [...document.querySelectorAll("a")].map((a) => a.href);
    document.querySelector("a.button").click();
    return hrefs;)js");
  ASSERT_TRUE(links) << links.error().text;
  ASSERT_EQ(links->size(), 3u);  // "Get support" and the two footer links
  const std::string support = (*links)[0];
  EXPECT_THAT(support, ::testing::EndsWith("/help"));
  ASSERT_TRUE(wait_until([&] { return !opened_urls().empty(); }));
  EXPECT_EQ(opened_urls().back(), support);
  auto footer = run_js(*about, "document.querySelector('footer a').click(); return true;");
  ASSERT_TRUE(footer);
  ASSERT_TRUE(wait_until([&] { return opened_urls().size() == 2; }));
  EXPECT_EQ(opened_urls().back(), (*links)[1]);

  auto stayed = run_js(*about, "return [location.href, window.__mark];");
  ASSERT_TRUE(stayed);
  EXPECT_EQ(*stayed, json({"app://localhost/about.html", 7}));
}

TEST_F(ShellMenu, TheAboutPageFollowsTheSystemsLightAndDarkColours) {
  struct Scheme {
    bool dark;
    std::uint32_t background, text;
  };
  for (const Scheme& scheme :
       {Scheme{false, 0xf2f0eb, 0x292827}, Scheme{true, 0x1c1918, 0xf2f0eb}}) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    prefer_dark(scheme.dark);
    choose(ABOUT);
    auto about = loaded_about();
    ASSERT_TRUE(about);
    const auto pixels = painted_pixels(*about, scheme.dark ? "about-dark" : "about-light");
    ASSERT_TRUE(pixels) << pixels.error().text;
    auto seen = run_js(*about, R"js(
      const heading = document.querySelector("h1").getBoundingClientRect();
      return {dark: matchMedia("(prefers-color-scheme: dark)").matches,
              x: Math.round(heading.left), y: Math.round(heading.top),
              width: Math.round(heading.width), height: Math.round(heading.height)};)js");
    ASSERT_TRUE(seen) << seen.error().text;
    ASSERT_EQ((*seen)["dark"], scheme.dark);
    EXPECT_TRUE(colour_near(pixels->at(4, 4), scheme.background, 0));
    EXPECT_TRUE(
        colour_near(pixels->at(pixels->width - 4, pixels->height - 4), scheme.background, 0));
    // The heading's glyphs are drawn in the text colour.
    int text_pixels = 0;
    const int x0 = (*seen)["x"], y0 = (*seen)["y"];
    for (int y = y0; y < y0 + (*seen)["height"].get<int>(); ++y)
      for (int x = x0; x < x0 + (*seen)["width"].get<int>(); ++x)
        text_pixels += pixels->at(x, y) == scheme.text;
    EXPECT_GT(text_pixels, 20);
    close_about();
  }
}

TEST_F(ShellMenu, TheWebAppAndTheMenuItemFollowTheUpdateState) {
  auto& updates = framework::app_state<pelmor::Updates>(app());
  std::atomic<bool> changed = false;
  // Changes come from the update tasks' threads and wait for the main thread's menu.
  std::thread task([&] {
    updates.set_downloading("9.9.9");
    changed = true;
  });
  ASSERT_TRUE(wait_until([&] { return changed.load(); }));
  task.join();
  json events = json::array();
  ASSERT_TRUE(wait_until([&] {
    auto seen = run_js(*main, "return window.__events;");
    if (seen) events = *seen;
    return events.size() == 1;
  }));
  EXPECT_EQ(events[0], json({"update", {{"state", "downloading"}, {"version", "9.9.9"}}}));
  auto* check = menu_items(help_menu())[CHECK];
  EXPECT_STREQ(gtk_menu_item_get_label(check), "Downloading Pelmor 9.9.9\u2026");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(check)));

  std::thread back([&] { updates.set_idle(); });
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(check)); }));
  back.join();
  EXPECT_STREQ(gtk_menu_item_get_label(check), "Check for Updates\u2026");
}

TEST_F(ShellMenu, TheTestNotificationRunsItsScriptInTheMainWindow) {
  // The page's own Notification class shows what the script asked for.
  auto stubbed = run_js(*main, R"js(
    window.__made = [];
    window.Notification = class {
      static requestPermission() { return Promise.resolve("granted"); }
      constructor(title, options) { window.__made.push([title, options]); }
    };
    return true;)js");
  ASSERT_TRUE(stubbed);
  choose(TEST_NOTIFICATION);
  json made = json::array();
  ASSERT_TRUE(wait_until([&] {
    auto seen = run_js(*main, "return window.__made;");
    if (seen) made = *seen;
    return made.size() == 1;
  }));
  EXPECT_EQ(made[0],
            json({"Pelmor", {{"body", "Notifications are working."}, {"data", {{"url", "/"}}}}}));
}

}  // namespace
}  // namespace e2e

// The desktop's default browser, for this program only: a script that writes down each URL.
static std::filesystem::path install_recording_browser() {
  char pattern[] = "/tmp/pelmor-menu-e2e-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const auto recorder = root / "record-url";
  e2e::opened_urls_file = root / "opened";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                          << e2e::opened_urls_file.string() << "'\n";
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root / "data/applications");
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "data/applications/recording-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
         "x-scheme-handler/https=recording-browser.desktop\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return root;
}

int main(int argc, char** argv) {
  using namespace e2e;
  const auto browser = install_recording_browser();
  StubWebApp served;
  web = &served;
  web->serve_html("/app.html", LISTENING_PAGE);
  auto context = pelmor::app_context(pelmor::local_page_store());
  if (!context) return 2;
  package = std::move(context->package);
  const int result = run_tests(argc, argv);
  std::filesystem::remove_all(browser);
  return result;
}
