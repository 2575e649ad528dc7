// The window registry: opening, handlers, queued destruction, close requests, page scripts.

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <thread>

#include "test_app.hpp"

namespace framework::test {
namespace {

using ::testing::ElementsAre;
using Windows = TestApp;

// One handler call: "own" for the window's handler or "app" for the builder's, plus the label and
// kind. The defaulted == lets ElementsAre compare whole events.
struct Event {
  std::string who, label;
  WindowEventKind kind;
  friend bool operator==(const Event&, const Event&) = default;
};

// open() keeps the whole spec in the driver's record. Lookups by label are exact, so "Main" does
// not find "main".
TEST_F(Windows, OpenRecordsTheSpecAndFindsTheWindow) {
  ASSERT_TRUE(start());
  auto spec = window_spec("main");
  spec.url = PageUrl::local("index.html");
  spec.title = "Title";
  spec.inner_size = LogicalSize{1280, 840};
  spec.visible = false;
  spec.init_script = "init()";
  open(spec);
  auto child = window_spec("child");
  child.owner = "main";
  child.position = LogicalPosition{10, 20};
  open(child);

  const auto* main = driver->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "app://localhost/index.html");
  EXPECT_EQ(main->title, "Title");
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->spec.inner_size->width, 1280);
  EXPECT_EQ(driver->window("child")->spec.owner, "main");
  EXPECT_EQ(driver->window("child")->spec.position->y, 20);
  EXPECT_TRUE(find_window(app(), "main"));
  EXPECT_FALSE(find_window(app(), "Main"));
  std::vector<std::string> labels;
  for (const auto& window : list_windows(app())) labels.push_back(window.label());
  // list_windows returns the two windows in the order they were opened.
  EXPECT_THAT(labels, ElementsAre("main", "child"));
}

// The registry refuses an empty label, a duplicate label and an owner that is not open, each with
// its own text. A backend failure is then passed through unchanged.
TEST_F(Windows, OpenRefusesBadSpecsAndBackendErrors) {
  ASSERT_TRUE(start());
  open(window_spec("main"));
  struct Case {
    PageWindowSpec spec;
    std::string error;
  };
  auto orphan = window_spec("orphan");
  orphan.owner = "nobody";
  const std::vector<Case> cases = {
      {window_spec(""), "a window needs a label"},
      {window_spec("main"), "a window labelled \"main\" is already open"},
      {orphan, "the owner window \"nobody\" is not open"},
  };
  for (const auto& c : cases) {
    auto opened = open_web_window(app(), c.spec);
    ASSERT_FALSE(opened) << c.spec.label;
    EXPECT_EQ(opened.error().text, c.error);
  }
  // The driver fails only the next open, with this text. No entry may remain for the refused
  // window.
  driver->refuse_next_window("no display");
  auto refused = open_web_window(app(), window_spec("late"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "no display");
  EXPECT_FALSE(find_window(app(), "late"));
}

TEST_F(Windows, DestroyTakesEffectAfterTheCurrentJobThenSendsDestroyed) {
  std::vector<Event> events;
  AppBuilder builder;
  builder.set_window_event_handler([&](const PageWindow& window, WindowEventKind kind) {
    events.push_back({"app", window.label(), kind});
  });
  ASSERT_TRUE(start(std::move(builder)));
  auto spec = window_spec("dialog-1");
  spec.window_event_handler = [&](const PageWindow& window, WindowEventKind kind) {
    events.push_back({"own", window.label(), kind});
  };
  auto window = open(spec);

  // Inside a main-thread job, destroy_window only queues the destruction. The window is still
  // found and no event is sent until the job has finished.
  ASSERT_TRUE(post_to_main_thread(app(), [&] {
    ASSERT_TRUE(destroy_window(window));
    EXPECT_TRUE(find_window(app(), "dialog-1"));
    EXPECT_TRUE(events.empty());
  }));
  EXPECT_TRUE(find_window(app(), "dialog-1"));
  // Running the queue applies the destruction and sends the Destroyed events.
  driver->run_until_idle();

  EXPECT_FALSE(find_window(app(), "dialog-1"));
  EXPECT_TRUE(driver->window("dialog-1")->destroyed);
  // The window's own handler hears each event before the builder's handler.
  EXPECT_THAT(events, ElementsAre(Event{"own", "dialog-1", WindowEventKind::Destroyed},
                                  Event{"app", "dialog-1", WindowEventKind::Destroyed}));
  // After destruction the handle is stale, so both calls fail.
  EXPECT_FALSE(destroy_window(window));
  EXPECT_FALSE(show_window(window));
}

TEST_F(Windows, CloseRequestIsSeenByBothHandlersThenDestroys) {
  std::vector<Event> events;
  AppBuilder builder;
  builder.set_window_event_handler([&](const PageWindow& window, WindowEventKind kind) {
    events.push_back({"app", window.label(), kind});
  });
  ASSERT_TRUE(start(std::move(builder)));
  auto window = open(window_spec("about"));
  // An event handler can also be set on a window that is already open.
  ASSERT_TRUE(set_window_event_handler(window, [&](const PageWindow& w, WindowEventKind kind) {
    events.push_back({"own", w.label(), kind});
  }));

  // With no handler exiting, a close request leads straight to destruction. Closing the only
  // window does not end the app.
  driver->request_close("about");

  EXPECT_THAT(events, ElementsAre(Event{"own", "about", WindowEventKind::CloseRequested},
                                  Event{"app", "about", WindowEventKind::CloseRequested},
                                  Event{"own", "about", WindowEventKind::Destroyed},
                                  Event{"app", "about", WindowEventKind::Destroyed}));
  EXPECT_THAT(driver->destroyed_windows(), ElementsAre("about"));
  EXPECT_FALSE(driver->ended());
}

// Here the app handler exits on main's close request. The loop ends before any window is
// destroyed.
TEST_F(Windows, CloseRequestThatExitsEndsTheLoopWithoutDestroying) {
  AppBuilder builder;
  builder.set_window_event_handler([](const PageWindow& window, WindowEventKind kind) {
    if (kind == WindowEventKind::CloseRequested && window.label() == "main")
      exit_app(window.app(), 0);
  });
  ASSERT_TRUE(start(std::move(builder)));
  open(window_spec("main"));
  open(window_spec("about"));

  driver->request_close("main");

  EXPECT_EQ(driver->exit_code(), 0);
  EXPECT_TRUE(driver->ended());
  // Exiting skips the destruction step: no window is reported destroyed, yet the registry is empty
  // afterwards.
  EXPECT_TRUE(driver->destroyed_windows().empty());
  EXPECT_TRUE(list_windows(app()).empty());
}

// Framework scripts come first, then plugin scripts in plugin order, and all of them run in every
// frame. The window's init_script comes last and runs in the main frame only.
TEST_F(Windows, PageScriptsRunFrameworkThenServicesThenTheWindowsOwn) {
  struct Service : Plugin {
    std::string_view name() const override { return "scripts"; }
    Result<void> setup(const AppRef&) override { return {}; }
    std::vector<std::string> page_scripts() const override { return {"service1", "service2"}; }
  };
  AppBuilder builder;
  builder.add_plugin(std::make_unique<Service>());
  ASSERT_TRUE(start(std::move(builder), test_context(), {.framework_scripts = {"framework"}}));
  auto spec = window_spec("main");
  spec.init_script = "own";
  open(spec);
  open(window_spec("plain"));

  std::vector<std::pair<std::string, bool>> scripts;
  for (const auto& script : driver->window("main")->page_scripts)
    scripts.emplace_back(script.source, script.main_frame_only);
  EXPECT_THAT(scripts, ElementsAre(std::pair{"framework", false}, std::pair{"service1", false},
                                   std::pair{"service2", false}, std::pair{"own", true}));
  // A window with no init_script gets only the three shared scripts.
  EXPECT_EQ(driver->window("plain")->page_scripts.size(), 3u);
}

// main's filter allows only https. A refused load keeps the old URL and reports no load phases,
// while "free" has no filter and loads even a file URL.
TEST_F(Windows, NavigationFilterDecidesAndLoadsReportStartedThenFinished) {
  ASSERT_TRUE(start());
  std::vector<std::pair<PageLoadPhase, std::string>> loads;
  auto spec = window_spec("main");
  spec.navigation_filter = [](const support::Url& url) { return url.scheme() == "https"; };
  spec.page_load_handler = [&](const PageWindow&, PageLoadPhase phase, const support::Url& url) {
    loads.emplace_back(phase, url.href());
  };
  open(spec);
  open(window_spec("free"));

  EXPECT_TRUE(driver->load_url("main", "https://example.org/a"));
  EXPECT_FALSE(driver->load_url("main", "file:///etc/passwd"));
  EXPECT_EQ(driver->window("main")->url, "https://example.org/a");
  EXPECT_THAT(loads, ElementsAre(std::pair{PageLoadPhase::Started, "https://example.org/a"},
                                 std::pair{PageLoadPhase::Finished, "https://example.org/a"}));
  EXPECT_TRUE(driver->load_url("free", "file:///tmp/x"));
}

// A new-window click goes to new_window_handler, and the page stays. Such a click is the middle
// button (even with Alt), or Ctrl or Shift with a plain click or with Enter (button None). Alt or
// Meta alone, and Shift with an Other button, are ordinary navigations through the filter.
TEST_F(Windows, ALinkClickedForANewWindowGoesToTheNewWindowHandlerAndThePageStays) {
  ASSERT_TRUE(start());
  std::vector<std::string> seen;
  auto spec = window_spec("main");
  spec.navigation_filter = [&](const support::Url& url) {
    seen.push_back("filter " + url.href());
    return true;
  };
  spec.new_window_handler = [&](const support::Url& url) {
    seen.push_back("new " + url.href());
    return NewWindowAnswer::Deny;
  };
  open(spec);
  auto unhandled = window_spec("unhandled");
  unhandled.navigation_filter = [&](const support::Url& url) {
    seen.push_back("unhandled filter " + url.href());
    return false;
  };
  open(unhandled);
  ASSERT_TRUE(driver->load_url("main", "https://example.org/"));

  struct Case {
    const char* name;
    LinkActivation link;
    bool new_window;
  };
  using enum PointerButton;
  const Case cases[] = {
      {"plain click", {}, false},
      {"Enter", {.button = None}, false},
      {"middle button", {.button = Middle}, true},
      {"middle button with Alt", {.button = Middle, .alt = true}, true},
      {"Ctrl", {.ctrl = true}, true},
      {"Shift", {.shift = true}, true},
      {"Ctrl+Enter", {.button = None, .ctrl = true}, true},
      {"Shift+Enter", {.button = None, .shift = true}, true},
      {"Alt", {.alt = true}, false},
      {"Meta", {.meta = true}, false},
      {"other button with Shift", {.button = Other, .shift = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // A followed link changes the URL, so each case starts again from the same page.
    driver->window("main")->url = "https://example.org/";
    // click_link returns whether the page navigated. It must be true exactly when the click was
    // not a new-window click.
    const bool allowed = driver->click_link("main", "https://example.org/next", c.link);
    EXPECT_EQ(allowed, !c.new_window);
    EXPECT_THAT(seen, ElementsAre((c.new_window ? "new " : "filter ") +
                                  std::string("https://example.org/next")));
    EXPECT_EQ(driver->window("main")->url,
              c.new_window ? "https://example.org/" : "https://example.org/next");
  }
  // A window without a new-window handler leaves such a click to its filter, as any other.
  seen.clear();
  // A middle click on a window without a new-window handler goes to its filter. That filter
  // refuses, so the window stays on its first page.
  EXPECT_FALSE(driver->click_link("unhandled", "https://example.org/", {.button = Middle}));
  EXPECT_THAT(seen, ElementsAre("unhandled filter https://example.org/"));
  EXPECT_EQ(driver->window("unhandled")->url, "app://localhost/index.html");
}

TEST_F(Windows, TitleNewWindowAndDownloadHandlersGetTheirEvents) {
  ASSERT_TRUE(start());
  std::vector<std::string> seen;
  auto spec = window_spec("main");
  spec.title_change_handler = [&](const PageWindow& window, const std::string& title) {
    seen.push_back(window.label() + " title " + title);
    (void)set_window_title(window, "[" + title + "]");
  };
  spec.new_window_handler = [&](const support::Url& url) {
    seen.push_back("new " + url.href());
    return NewWindowAnswer::Deny;
  };
  spec.download_handler = [&](const PageWindow&, DownloadStage stage) {
    // The stage is either a pointer to the request, which the handler may change, or the finished
    // report.
    if (auto* requested = std::get_if<DownloadRequested*>(&stage)) {
      // Refuses .exe downloads and sends every other one to /tmp/chosen.
      if ((*requested)->url.ends_with(".exe")) return false;
      (*requested)->destination = "/tmp/chosen";
      return true;
    }
    const auto& finished = std::get<DownloadFinished>(stage);
    seen.push_back("finished " + finished.path.value_or("-") + (finished.success ? " ok" : ""));
    return true;
  };
  open(spec);

  driver->change_title("main", "Inbox");
  driver->request_new_window("main", "https://example.org/");
  auto allowed = driver->start_download("main", "https://example.org/a.pdf", "/tmp/a.pdf");
  auto refused = driver->start_download("main", "https://example.org/a.exe", "/tmp/a.exe");
  driver->finish_download("main", allowed.id, "https://example.org/a.pdf", "/tmp/chosen", true);

  EXPECT_TRUE(allowed.allowed);
  // Each started download gets its own id, even a refused one.
  EXPECT_NE(allowed.id, refused.id);
  EXPECT_EQ(allowed.destination, "/tmp/chosen");
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(driver->window("main")->title, "[Inbox]");
  EXPECT_THAT(
      seen, ElementsAre("main title Inbox", "new https://example.org/", "finished /tmp/chosen ok"));
}

// Calls from another thread return at once and are queued. Nothing is applied until the main
// thread runs its queue, and the scripts keep their order.
TEST_F(Windows, ChangesFromAWorkerAreQueuedWithoutWaiting) {
  ASSERT_TRUE(start());
  auto window = open(window_spec("main"));
  std::thread worker([&] {
    EXPECT_TRUE(show_window(window));
    EXPECT_TRUE(focus_window(window));
    EXPECT_TRUE(unminimize_window(window));
    EXPECT_TRUE(set_window_background(window, Color{1, 2, 3}));
    EXPECT_TRUE(set_page_background(window, Color{4, 5, 6}));
    EXPECT_TRUE(run_page_script(window, "one()"));
    EXPECT_TRUE(run_page_script(window, "two()"));
    // A label that is not open fails at once and is not queued.
    EXPECT_FALSE(run_page_script(PageWindow(window.app(), "gone"), "x()"));
  });
  worker.join();
  const auto* record = driver->window("main");
  EXPECT_EQ(record->shown, 0);
  EXPECT_TRUE(record->scripts_run.empty());

  driver->run_until_idle();
  EXPECT_EQ(record->shown, 1);
  EXPECT_EQ(record->focused, 1);
  EXPECT_EQ(record->unminimized, 1);
  EXPECT_EQ(record->window_background, (Color{1, 2, 3}));
  EXPECT_EQ(record->page_background, (Color{4, 5, 6}));
  EXPECT_THAT(record->scripts_run, ElementsAre("one()", "two()"));
}

TEST_F(Windows, QueriesAnswerFromTheMainThreadOrFail) {
  ASSERT_TRUE(start());
  auto window = open(window_spec("main"));
  driver->window("main")->scale_factor = 2.0;
  driver->window("main")->outer_position = {100, 50};
  driver->set_theme(Theme::Dark);

  std::optional<Result<Theme>> theme;
  std::optional<Result<double>> scale;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    theme = window_theme(window);
    scale = window_scale_factor(window);
    done = true;
  });
  while (!done) driver->run_until_idle();
  worker.join();
  EXPECT_EQ(theme->value(), Theme::Dark);
  EXPECT_EQ(scale->value(), 2.0);
  // On the main thread a query is answered directly. The outer size was not set by the test and
  // comes back with width 800.
  EXPECT_EQ(window_outer_position(window)->x, 100);
  EXPECT_EQ(window_outer_size(window)->width, 800u);

  // From here each query fails, and its error text is passed through unchanged.
  driver->set_theme(fail("no theme"));
  driver->window("main")->query_failure = "gone away";
  EXPECT_EQ(window_theme(window).error().text, "no theme");
  EXPECT_EQ(window_outer_size(window).error().text, "gone away");
  EXPECT_EQ(window_theme(PageWindow(app(), "none")).error().text, "no window labelled \"none\"");
}

TEST_F(Windows, AScaleFactorThatIsNotPositiveAndFiniteIsAnError) {
  ASSERT_TRUE(start());
  auto window = open(window_spec("main"));
  // Zero, a negative number, NaN and infinity are all refused, each with an error that mentions
  // the scale factor. A fractional value such as 1.25 is returned unchanged.
  for (double odd : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    driver->window("main")->scale_factor = odd;
    auto scale = window_scale_factor(window);
    ASSERT_FALSE(scale) << odd;
    EXPECT_THAT(scale.error().text, ::testing::HasSubstr("scale factor")) << odd;
  }
  driver->window("main")->scale_factor = 1.25;
  EXPECT_EQ(window_scale_factor(window).value(), 1.25);
}

}  // namespace
}  // namespace framework::test
