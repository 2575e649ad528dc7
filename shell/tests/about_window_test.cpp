// The About window: one at a time, its settings, its page data and its navigation policy.

#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/about_window.hpp"
#include "shell_app.hpp"

namespace pelmor::test {
namespace {

// Fixture that adds a count of About windows to the shell test app.
class AboutWindow : public ShellApp {
 protected:
  // Counts every window ever opened with the "about" label, destroyed ones included; the test
  // therefore expects 2 after one window is closed and the menu is chosen again.
  int opened_abouts() {
    int count = 0;
    for (const auto* window : driver->opened_windows()) count += window->spec.label == "about";
    return count;
  }
};

TEST_F(AboutWindow, OpensOnceWithItsSettingsAndIsFocusedWhenChosenAgain) {
  ASSERT_TRUE(start());
  driver->select_menu("about");
  const auto* about = driver->window("about");
  ASSERT_NE(about, nullptr);
  const auto& spec = about->spec;
  EXPECT_EQ(spec.url.kind, framework::PageUrl::Kind::Local);
  EXPECT_EQ(spec.url.target, "about.html");
  EXPECT_EQ(spec.title, "About Pelmor for Windows");
  ASSERT_TRUE(spec.inner_size);
  EXPECT_EQ(spec.inner_size->width, 360);
  EXPECT_EQ(spec.inner_size->height, 480);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.minimizable);
  EXPECT_FALSE(spec.maximizable);
  EXPECT_TRUE(spec.centered);
  EXPECT_TRUE(spec.visible);
  EXPECT_TRUE(spec.system_frame);
  EXPECT_FALSE(spec.hidden_from_taskbar);
  EXPECT_EQ(spec.owner, std::nullopt);
  // The page globals are injected as an init script built from the app version and the build
  // commit.
  EXPECT_EQ(spec.init_script, about_script("0.3.10", BUILD_COMMIT));
  // The focus count is saved so the test can check that choosing About again focuses the existing
  // window exactly once more instead of opening a second one.
  const int focused = about->focused;

  driver->select_menu("about");
  EXPECT_EQ(opened_abouts(), 1);
  EXPECT_EQ(driver->window("about")->focused, focused + 1);

  // Closing it leaves the program running; the next choice builds a new one.
  driver->request_close("about");
  // Closing the window destroys it, and the exit code stays unset because closing About does not
  // end the program.
  EXPECT_TRUE(driver->window("about")->destroyed);
  EXPECT_EQ(driver->exit_code(), std::nullopt);
  driver->select_menu("about");
  EXPECT_EQ(opened_abouts(), 2);
  EXPECT_FALSE(driver->window("about")->destroyed);
}

TEST_F(AboutWindow, AWindowThatCannotBeBuiltIsTriedAgainNextTime) {
  ASSERT_TRUE(start());
  // Only the next window creation fails. The choice then leaves no About window and no exit, and
  // the second choice builds a window, so the failure does not block later attempts.
  driver->refuse_next_window("no more windows");
  driver->select_menu("about");
  EXPECT_EQ(driver->window("about"), nullptr);
  EXPECT_EQ(driver->exit_code(), std::nullopt);
  driver->select_menu("about");
  EXPECT_NE(driver->window("about"), nullptr);
}

// Local app pages and about:blank load in the window, and http(s) links of any letter case are
// refused and handed to the external opener. Other schemes, and the local host on another port or
// under another name, are refused without opening anything.
TEST_F(AboutWindow, NavigationsStayOnLocalPagesAndWebLinksLeave) {
  struct Case {
    std::string url;
    bool allowed;
    bool opened_outside;
  };
  const std::vector<Case> cases = {
      {"app://localhost/about.html", true, false},
      {"app://localhost/index.html#x", true, false},
      {"about:blank", true, false},
      {"https://pelmor.com/help", false, true},
      {"http://example.com/", false, true},
      {"HTTPS://Example.com/a", false, true},
      {"app://localhost:8080/about.html", false, false},
      {"app://other/about.html", false, false},
      {"mailto:help@pelmor.com", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"data:text/html,hi", false, false},
  };
  ASSERT_TRUE(start());
  driver->select_menu("about");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The window's URL and the external-open count are saved before each load, so a refused
    // navigation can be checked to leave both unchanged except for its own external open.
    const auto url = driver->window("about")->url;
    const auto outside = driver->opened_external_urls().size();
    EXPECT_EQ(driver->load_url("about", c.url), c.allowed);
    EXPECT_EQ(driver->opened_external_urls().size(), outside + (c.opened_outside ? 1 : 0));
    if (c.opened_outside) {
      // The expected external URL is the parsed href, so the upper-case case is compared in its
      // normalised form rather than as typed.
      EXPECT_EQ(driver->opened_external_urls().back(), support::parse_url(c.url)->href());
    }
    if (!c.allowed) {
      EXPECT_EQ(driver->window("about")->url, url);
    }
  }
}

// The second call puts a quote, a closing script tag, a backslash and a newline in the version,
// and all of them must come out escaped inside a JSON string literal.
TEST(AboutScript, SetsTheThreePageGlobals) {
  EXPECT_EQ(about_script("0.3.10", "6f38e3"),
            "window.__PELMOR_VERSION__ = \"0.3.10\"; window.__PELMOR_COMMIT__ = \"6f38e3\"; "
            "window.__PELMOR_PLATFORM__ = \"Windows\";");
  // The texts are JSON string literals, whatever they hold.
  EXPECT_EQ(about_script("1\"</script>\\\n", ""),
            "window.__PELMOR_VERSION__ = \"1\\\"</script>\\\\\\n\"; window.__PELMOR_COMMIT__ = "
            "\"\"; window.__PELMOR_PLATFORM__ = \"Windows\";");
}

// Accepts either six lower-case hex digits or the literal "unknown".
TEST(AboutScript, TheBuildCommitIsSixHexDigitsOrTheFallback) {
  const std::string commit(BUILD_COMMIT);
  EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{6}")) || commit == "unknown") << commit;
}

TEST(AboutPage, IsStoredWithTheMakersSettingsFilledIn) {
  auto page = local_page_store().read("/about.html");
  ASSERT_TRUE(page);
  // No '@' may remain anywhere in the stored page.
  EXPECT_EQ(page->find('@'), std::string::npos) << *page;
  EXPECT_TRUE(std::regex_search(
      *page, std::regex("<a class=\"button\" href=\"https://[a-z0-9.-]+/help\">Get support</a>")))
      << *page;
}

}  // namespace
}  // namespace pelmor::test
