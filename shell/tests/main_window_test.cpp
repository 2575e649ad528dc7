/*
 * Drives the shell's main window through the ShellApp fixture, whose driver plays windowing events
 * and records what the shell does with them. The tests cover the window spec built at start, the
 * canvas colour taken from the theme, and the error passed back when a window cannot open. They
 * also cover which navigations and new-window requests are allowed, sent to the browser or routed
 * to the compose page, and how page titles become the window title. Two helpers build mailto links
 * of a given length and the compose path such a link is routed to.
 */
#include <string>
#include <vector>

#include "bridge/bridge_script.hpp"
#include "shell_app.hpp"

namespace pelmor::test {
namespace {

// Pads "mailto:" with 'a' up to the given total length, e.g. a length of 10 gives "mailto:aaa".
std::string mailto_of_length(std::size_t length) {
  std::string link = "mailto:";
  link.resize(length, 'a');
  return link;
}

// The route the shell sets for a handled mailto link: the link percent-encoded into the mailto
// query of /compose/.
std::string compose_path(const std::string& link) {
  return "/compose/?mailto=" + support::percent_encode_all(link);
}

using MainWindow = ShellApp;

TEST_F(MainWindow, IsBuiltHiddenOnTheStartPageAndShownWithItsCanvasColour) {
  ASSERT_TRUE(start());
  // spec is what was asked for at creation, so visible is false here, while main_window().visible
  // below is the state after start.
  const auto& spec = main_window().spec;
  EXPECT_EQ(spec.title, "Pelmor");
  ASSERT_TRUE(spec.inner_size && spec.min_inner_size);
  EXPECT_EQ(spec.inner_size->width, 1280);
  EXPECT_EQ(spec.inner_size->height, 840);
  EXPECT_EQ(spec.min_inner_size->width, 800);
  EXPECT_EQ(spec.min_inner_size->height, 600);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.intercept_file_drops);
  // With a development origin set, the window starts on that server's root; otherwise it starts on
  // the bundled start page.
  if (dev_origin_override()) {
    EXPECT_EQ(spec.url.kind, framework::PageUrl::Kind::External);
    EXPECT_EQ(spec.url.target, std::string(*dev_origin_override()) + "/");
  } else {
    EXPECT_EQ(spec.url.kind, framework::PageUrl::Kind::Local);
    EXPECT_EQ(spec.url.target, "index.html");
  }
  // The splash script comes first, then a newline, then the bridge script with the app origin and
  // the splash CSS filled in.
  EXPECT_EQ(spec.init_script,
            std::string(SPLASH_SCRIPT) + "\n" +
                substitute_bridge_script(BRIDGE_SCRIPT, app_origin(), SPLASH_CSS));
  EXPECT_TRUE(main_window().visible);
  EXPECT_EQ(main_window().window_background, CANVAS_LIGHT);
  EXPECT_EQ(main_window().page_background, CANVAS_LIGHT);
}

TEST_F(MainWindow, CanvasFollowsTheThemeAndIsLightWhenItCannotBeRead) {
  const std::pair<framework::Result<framework::Theme>, framework::Color> cases[] = {
      {framework::Theme::Dark, CANVAS_DARK},
      {framework::Theme::Light, CANVAS_LIGHT},
      {std::unexpected(framework::Error{"no theme"}), CANVAS_LIGHT},
  };
  for (const auto& [theme, colour] : cases) {
    // The main window is created by hand after the theme is set, and driver.reset ends each round
    // so the next start begins anew.
    ASSERT_TRUE(start({"pelmor"}, false));
    driver->set_theme(theme);
    ASSERT_TRUE(create_main_window(app()));
    EXPECT_EQ(main_window().window_background, colour);
    EXPECT_EQ(main_window().page_background, colour);
    EXPECT_TRUE(main_window().visible);
    driver.reset();
  }
}

TEST_F(MainWindow, AnOpeningFailureIsTheAnswerOfCreateMainWindow) {
  ASSERT_TRUE(start({"pelmor"}, false));
  // The refusal text comes back unchanged as the error of create_main_window.
  driver->refuse_next_window("no display");
  auto created = create_main_window(app());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "no display");
}

TEST_F(MainWindow, NavigationStaysOnTheWebAppAndTheLocalPages) {
  ASSERT_TRUE(start());
  const std::string app = std::string(app_origin());
  struct Case {
    std::string url;
    bool allowed;
    std::optional<std::string> route;  // the compose path of a routed "mailto:" link
  };
  // 8192 characters is the longest mailto link that is still routed; one character more and the
  // link is dropped.
  const std::string longest = mailto_of_length(8192), too_long = mailto_of_length(8193);
  const Case cases[] = {
      {app + "/", true, {}},
      {app + "/inbox?x=1#y", true, {}},
      {framework::local_page_url("index.html"), true, {}},
      {framework::local_page_url("about.html"), true, {}},
      {"about:blank", true, {}},
      {"blob:" + app + "/0b5e", true, {}},
      {"data:text/html,hello", true, {}},
      {"https://example.com/", false, {}},
      {"http://app.pelmor.com.example.com/", false, {}},
      {"file:///etc/passwd", false, {}},
      {"javascript:alert(1)", false, {}},
      {"mailto:a@example.com", false, compose_path("mailto:a@example.com")},
      {"MailTo:A@example.com", false, compose_path("mailto:A@example.com")},  // as parsed
      {longest, false, compose_path(longest)},
      {too_long, false, {}},
  };
  for (const auto& c : cases) {
    {
      // Clearing the route under the compose mutex before each load means each case sees only the
      // route its own URL set.
      std::lock_guard lock(compose().mutex);
      compose().pending_route.reset();
    }
    EXPECT_EQ(driver->load_url("main", c.url), c.allowed) << c.url;
    EXPECT_EQ(pending_route(), c.route) << c.url;
  }
  // The web app on another port or scheme is another origin.
  const auto parsed = support::parse_url(app);
  ASSERT_TRUE(parsed);
  // The same scheme and host on port 1 is another origin and is refused.
  EXPECT_FALSE(driver->load_url(
      "main", std::string(parsed->scheme()) + "://" + std::string(parsed->hostname()) + ":1/"));
  // None of the refused links is handed to the browser.
  EXPECT_TRUE(driver->opened_external_urls().empty());
}

TEST_F(MainWindow, NewWindowsOpenInTheBrowserOrTheComposePage) {
  ASSERT_TRUE(start());
  const std::string longest = mailto_of_length(8192), too_long = mailto_of_length(8193);
  struct Case {
    std::string url;
    std::vector<std::string> opened;
    std::optional<std::string> route;
  };
  const Case cases[] = {
      {"https://example.com/a", {"https://example.com/a"}, {}},
      {"http://example.com/", {"http://example.com/"}, {}},
      {std::string(app_origin()) + "/x", {std::string(app_origin()) + "/x"}, {}},
      {"mailto:a@example.com", {}, compose_path("mailto:a@example.com")},
      {longest, {}, compose_path(longest)},
      {too_long, {}, {}},
      {"file:///etc/passwd", {}, {}},
      {"javascript:alert(1)", {}, {}},
      {"data:text/html,x", {}, {}},
      {"about:blank", {}, {}},
      {"pelmor://settings/domains/example.com", {}, {}},
  };
  for (const auto& c : cases) {
    // Each case starts afresh, so links opened and routes set in earlier cases don't carry over.
    ASSERT_TRUE(start());
    // http and https links, even on the app's own origin, go to the browser, and mailto links go
    // to compose up to 8192 characters. Every other scheme is dropped.
    driver->request_new_window("main", c.url);
    EXPECT_EQ(driver->opened_external_urls(), c.opened) << c.url;
    EXPECT_EQ(pending_route(), c.route) << c.url;
    EXPECT_EQ(driver->opened_windows().size(), 1u) << c.url;  // never a second window
  }
}

TEST(MainWindowTitle, IsThePageTitleUnlessItIsOnlyWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"Inbox", "Inbox"},
      {" Inbox ", " Inbox "},
      {"", "Pelmor"},
      {"   ", "Pelmor"},
      {"\t\n\v\f\r", "Pelmor"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "Pelmor"},
      // Not White_Space: zero-width space, byte order mark, U+180E.
      {"\u200b", "\u200b"},
      {"\ufeff", "\ufeff"},
      {"\u180e", "\u180e"},
      {" \xff ", " \xff "},      // no UTF-8: kept as it came
      {"\xc0\xa0", "\xc0\xa0"},  // an overlong space is no space
  };
  // Only a title made wholly of Unicode White_Space decoded from UTF-8 becomes "Pelmor". Any other
  // title, including one with bytes that are not valid UTF-8, is kept whole and untrimmed.
  for (const auto& [title, window_title] : cases)
    EXPECT_EQ(main_window_title(title), window_title) << testing::PrintToString(title);
}

TEST_F(MainWindow, TitleChangesReachTheWindow) {
  ASSERT_TRUE(start());
  // Title changes pass through main_window_title, so surrounding spaces stay while a lone
  // ideographic space gives the default name.
  driver->change_title("main", " Inbox (3) ");
  EXPECT_EQ(main_window().title, " Inbox (3) ");
  driver->change_title("main", "\u3000");
  EXPECT_EQ(main_window().title, "Pelmor");
}

}  // namespace
}  // namespace pelmor::test
