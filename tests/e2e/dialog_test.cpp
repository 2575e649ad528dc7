// The shell's dialog windows in the real engine and window system: hidden until the page has
// loaded, placed over the main window, answered by real clicks and keys on the X server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"
#include "dialog/dialog.hpp"
#include "harness.hpp"
#include "shell_pages.hpp"

// After gtest: X11 defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace e2e {
namespace {

using ::testing::ElementsAre;

// The main window's fixed outer position and inner size; SetUp waits until the window sits at
// MAIN_X, MAIN_Y, and the centring test measures the dialog against where it ends up.
constexpr int MAIN_X = 200, MAIN_Y = 120, MAIN_WIDTH = 900, MAIN_HEIGHT = 640;

// The GTK widget behind a page window, which the tests use to query visibility, hints, transient
// parent and mapping.
GtkWidget* native(const framework::PageWindow& window) {
  return GTK_WIDGET(framework::native_window_handle(window));
}

// The Xlib display under GDK's default display, which XTest needs for key events; this only works
// while GDK runs on its X11 backend.
Display* x_display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// One dialog as a test opened it: its window, what its callback got and on which thread,
// whether its page had finished loading when the window was mapped, and the first frame drawn
// once it was.
struct OpenDialog {
  // Stays empty when show could not find the dialog's window, and the helpers check this before
  // using it.
  std::optional<framework::PageWindow> window;
  // Shared by the test, the dialog's callback and the mapping handlers; the mutex guards answers
  // and on_main_thread, which the callback writes from whichever thread answers.
  struct Record {
    std::mutex mutex;
    std::vector<bool> answers;
    bool on_main_thread = false;
    // Atomic because the last copy of the callback, and so the ReleaseMark, may be dropped on a
    // thread other than the one polling it in answered.
    std::atomic<bool> released = false;  // the callback is gone: no answer can follow
    bool loaded_when_mapped = false;
    bool mapped = false;
    std::optional<Pixels> first_frame;
  };
  // The callback and its ReleaseMark each hold this record, so it outlives whichever of them or
  // the OpenDialog goes first.
  std::shared_ptr<Record> record = std::make_shared<Record>();

  // Copies under the lock, so the caller gets a snapshot while the callback may still be pushing.
  std::vector<bool> answers() const {
    std::lock_guard lock(record->mutex);
    return record->answers;
  }
};

// Marks the record once the last copy of the callback that holds it is gone.
struct ReleaseMark {
  // The callback captures one shared ReleaseMark, so however often the callback is copied, this
  // destructor runs once, when the last copy is destroyed.
  std::shared_ptr<OpenDialog::Record> record;
  ~ReleaseMark() { record->released = true; }
};

// What a dialog's window is watched with, from the moment it exists.
struct MappingWatch {
  // The record pointer is raw: the fixture's dialogs deque keeps each Record alive for the whole
  // test, longer than any watch.
  OpenDialog::Record* record;
  WebKitWebView* view;
  GdkFrameClock* clock = nullptr;
  // Handler id of the one-shot after-paint hook; zero once it has fired.
  gulong after_paint = 0;
};

// The pixels of a window as the X server holds them.
std::optional<Pixels> window_pixels(GdkWindow* surface) {
  // Captures the whole window; a null result, such as for an unviewable window, becomes nullopt.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                               gdk_window_get_height(surface));
  if (!shot) return std::nullopt;
  Pixels pixels;
  pixels.width = gdk_pixbuf_get_width(shot);
  pixels.height = gdk_pixbuf_get_height(shot);
  // Pixels are read through the row stride, not width times channels, because rows may be padded
  // and a pixbuf may carry an alpha channel.
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const guchar* at = data + y * stride + x * channels;
      // Packs the first three channels as 0xRRGGBB, so bytes f2, f0, eb become 0xf2f0eb, the form
      // the scheme colours below are written in.
      pixels.rgb.push_back(std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | at[2]);
    }
  }
  g_object_unref(shot);
  return pixels;
}

// Disconnects itself before capturing, so only the first paint after mapping is recorded.
void record_first_frame(GdkFrameClock* clock, gpointer data) {
  auto& watch = *static_cast<MappingWatch*>(data);
  g_signal_handler_disconnect(clock, watch.after_paint);
  watch.after_paint = 0;
  GdkWindow* surface = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(watch.view)));
  // With no toplevel window, first_frame stays empty and the colour test fails on its assertion.
  if (surface) watch.record->first_frame = window_pixels(surface);
}

// Runs on the window's map signal: loaded_when_mapped is true only if the view had stopped loading
// by the time the window was mapped.
void record_mapping(GtkWidget* window, gpointer data) {
  auto& watch = *static_cast<MappingWatch*>(data);
  watch.record->mapped = true;
  watch.record->loaded_when_mapped = !webkit_web_view_is_loading(watch.view);
  // The first paint after mapping is the first frame anyone sees.
  watch.clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
  // The watch's address is the handler's data, which is why watchers are kept behind unique_ptr at
  // stable addresses.
  watch.after_paint =
      g_signal_connect(watch.clock, "after-paint", G_CALLBACK(record_first_frame), &watch);
}

class Dialogs : public WindowTest {
 protected:
  // Registered once per suite, before any window is opened: the shell's dialog pages and a plain
  // main page.
  static void SetUpTestSuite() {
    e2e::serve_shell_pages(setup());
    setup().local_pages["/main.html"] = {"<!doctype html><title>main</title>", "text/html", {}};
  }

  void SetUp() override {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::local("main.html");
    spec.inner_size = framework::LogicalSize{MAIN_WIDTH, MAIN_HEIGHT};
    spec.position = framework::LogicalPosition{MAIN_X, MAIN_Y};
    main = open(std::move(spec));
    // Dialogs are placed relative to the main window, so no test starts before main is mapped at
    // its requested position.
    ASSERT_TRUE(wait_until([&] {
      auto position = framework::window_outer_position(*main);
      return gtk_widget_get_mapped(native(*main)) && position && position->x == MAIN_X &&
             position->y == MAIN_Y;
    }));
  }

  // Destroys each dialog still open and waits for its answer, so no callback runs after the
  // fixture's state is gone; the wait's outcome is ignored here.
  void TearDown() override {
    for (auto& dialog : dialogs) {
      if (!dialog.window) continue;
      if (framework::find_window(app(), dialog.window->label()))
        (void)framework::destroy_window(*dialog.window);
      wait_until([&] { return !dialog.answers().empty(); });
    }
    WindowTest::TearDown();
    // The colour test switches to dark, so each test ends back on light.
    prefer_dark(false);
  }

  // Opens a dialog as the shell does, watching its window's mapping from the moment it exists.
  OpenDialog& show(std::string message, std::optional<std::string> secondary = std::nullopt) {
    // A deque keeps earlier dialogs' references valid when later ones are added.
    auto& dialog = dialogs.emplace_back();
    const auto main_thread = std::this_thread::get_id();
    // Read before show_dialog, so the label "dialog-N" of the window it builds is known without
    // searching.
    const auto number = pelmor::next_dialog_number.load();
    // The callback records each answer and whether it came on the test's main thread; answered
    // later requires that it did not.
    pelmor::show_dialog(app(), std::move(message), "Restart", std::move(secondary),
                        [record = dialog.record, main_thread,
                         mark = std::make_shared<ReleaseMark>(dialog.record)](bool answer) {
                          std::lock_guard lock(record->mutex);
                          record->answers.push_back(answer);
                          if (std::this_thread::get_id() == main_thread)
                            record->on_main_thread = true;
                        });
    // On the main thread the window is built before show_dialog returns.
    dialog.window = framework::find_window(app(), "dialog-" + std::to_string(number));
    EXPECT_TRUE(dialog.window) << "no window dialog-" << number;
    if (!dialog.window) return dialog;
    // The window must exist but stay hidden at first; record_mapping then checks it was mapped
    // only after the page had loaded.
    EXPECT_FALSE(gtk_widget_get_visible(native(*dialog.window)));
    // The watch is stored before the map handler is connected, so the handler's data pointer is
    // valid from the first emission.
    watchers.push_back(
        std::make_unique<MappingWatch>(MappingWatch{dialog.record.get(), view_of(*dialog.window)}));
    g_signal_connect(native(*dialog.window), "map", G_CALLBACK(record_mapping),
                     watchers.back().get());
    return dialog;
  }

  // Waits until the dialog is on screen with its page filled and focused.
  ::testing::AssertionResult ready(const OpenDialog& dialog) {
    if (!dialog.window) return ::testing::AssertionFailure() << "no dialog";
    if (!wait_until([&] { return dialog.record->mapped; }))
      return ::testing::AssertionFailure() << "the dialog was never mapped";
    const bool focused = wait_until([&] {
      auto state = run_js(*dialog.window,
                          "return document.hasFocus() && document.activeElement && "
                          "document.activeElement.id === 'primary';");
      return state && *state == true;
    });
    if (!focused) return ::testing::AssertionFailure() << "the primary button has no focus";
    return ::testing::AssertionSuccess();
  }

  // A failed script adds a test failure with its text and yields a null json, so the caller's
  // comparison fails instead of dereferencing an error.
  json js(const OpenDialog& dialog, const std::string& body) {
    auto result = run_js(*dialog.window, body);
    EXPECT_TRUE(result) << (result ? "" : result.error().text);
    return result ? *result : json();
  }

  // Asks the page for the element's centre in page coordinates and clicks there with real pointer
  // input.
  void click(const OpenDialog& dialog, const std::string& id) {
    const auto box = js(dialog, "const r = document.getElementById('" + id +
                                    "').getBoundingClientRect();"
                                    "return {x: r.x + r.width / 2, y: r.y + r.height / 2};");
    click_in_page(view_of(*dialog.window), box["x"].get<double>(), box["y"].get<double>());
  }

  // A press and a release at the current server time, flushed at once so the X server delivers
  // them without waiting for more requests.
  void press(KeySym key) {
    Display* display = x_display();
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  }

  ::testing::AssertionResult answered(const OpenDialog& dialog, bool expected) {
    // Once the callback is gone no second answer can come.
    if (!wait_until([&] { return dialog.record->released.load(); }))
      return ::testing::AssertionFailure() << "the callback was never released";
    const auto answers = dialog.answers();
    if (answers != std::vector<bool>{expected})
      return ::testing::AssertionFailure() << "answers: " << ::testing::PrintToString(answers);
    if (dialog.record->on_main_thread)
      return ::testing::AssertionFailure() << "answered on the main thread";
    if (framework::find_window(app(), dialog.window->label()))
      return ::testing::AssertionFailure() << "the window is still open";
    return ::testing::AssertionSuccess();
  }

  std::optional<framework::PageWindow> main;
  std::deque<OpenDialog> dialogs;  // stays in place as dialogs are added
  std::vector<std::unique_ptr<MappingWatch>> watchers;
};

// 320 is the dialog's width throughout; its height comes from pelmor::height_for for a headline,
// detail and two buttons.
TEST_F(Dialogs, IsMappedOnlyOnceLoadedAtItsSizeCentredOverMainWithoutTitleBar) {
  auto& dialog = show("Restart now?\n\nThe update is ready to install.", "Later");
  ASSERT_TRUE(ready(dialog));
  EXPECT_TRUE(dialog.record->loaded_when_mapped);

  const double height = pelmor::height_for("Restart now?", "The update is ready to install.", true);
  const auto inner = js(dialog, "return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, json::array({320, height}));
  auto* view = GTK_WIDGET(view_of(*dialog.window));
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 320);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), static_cast<int>(height));

  // No title bar: the page starts at the top of the window's visible rectangle.
  int view_x = -1, view_y = -1, frame_x = 0, frame_y = 0;
  // The view's origin in root coordinates; at most one pixel below and right of the window's outer
  // position means no title bar sits between them.
  gdk_window_get_origin(gtk_widget_get_window(view), &view_x, &view_y);
  auto outer = framework::window_outer_position(*dialog.window);
  auto outer_size = framework::window_outer_size(*dialog.window);
  ASSERT_TRUE(outer && outer_size);
  frame_x = outer->x;
  frame_y = outer->y;
  EXPECT_LE(view_y - frame_y, 1);
  EXPECT_LE(view_x - frame_x, 1);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(native(*dialog.window))));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(native(*dialog.window))),
            GTK_WINDOW(native(*main)));

  // Centred over the main window's outer rectangle, within a pixel.
  auto main_position = framework::window_outer_position(*main);
  auto main_size = framework::window_outer_size(*main);
  ASSERT_TRUE(main_position && main_size);
  // For example, an outer rectangle at 200,120 sized 900 by 640 centres at 650,440, so the
  // dialog's view must start within a pixel of x 490.
  const double main_centre_x = main_position->x + main_size->width / 2.0;
  const double main_centre_y = main_position->y + main_size->height / 2.0;
  EXPECT_NEAR(view_x + 320 / 2.0, main_centre_x, 1.0);
  EXPECT_NEAR(view_y + height / 2.0, main_centre_y, 1.0);

  // shown yields false for a hidden element, so a missing detail or secondary button compares as
  // false rather than as its text.
  const auto page = js(dialog, R"(
    const shown = (id) => !document.getElementById(id).hidden;
    return {headline: document.getElementById('headline').textContent,
            detail: shown('detail') && document.getElementById('detail').textContent,
            primary: document.getElementById('primary').textContent,
            secondary: shown('secondary') && document.getElementById('secondary').textContent,
            role: document.querySelector('main').getAttribute('role'),
            title: document.title};)");
  EXPECT_EQ(page, (json{{"headline", "Restart now?"},
                        {"detail", "The update is ready to install."},
                        {"primary", "Restart"},
                        {"secondary", "Later"},
                        {"role", "alertdialog"},
                        {"title", "Pelmor"}}));
  // The face comes from the page store, which the page's policy lets it load.
  EXPECT_EQ(js(dialog, R"(
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.family.includes('Geist Variable'))
        .map((f) => f.status);)"),
            json::array({"loaded"}));
}

// two_buttons decides whether a secondary label is passed; answer is what the callback must
// receive for that way of ending.
struct Ending {
  const char* name;
  bool two_buttons;
  enum { ClickPrimary, ClickSecondary, Return, Escape, CloseRequest } how;
  bool answer;
};

class DialogEndings : public Dialogs, public ::testing::WithParamInterface<Ending> {};

// By the table below, Escape answers true with one button but false with two, and a close request
// answers false.
TEST_P(DialogEndings, AnswerOnceOnAWorker) {
  const Ending& ending = GetParam();
  auto& dialog =
      show("Question", ending.two_buttons ? std::optional<std::string>("Later") : std::nullopt);
  ASSERT_TRUE(ready(dialog));
  switch (ending.how) {
    case Ending::ClickPrimary:
      click(dialog, "primary");
      break;
    case Ending::ClickSecondary:
      click(dialog, "secondary");
      break;
    case Ending::Return:
      press(XK_Return);
      break;
    case Ending::Escape:
      press(XK_Escape);
      break;
    case Ending::CloseRequest:
      gtk_window_close(GTK_WINDOW(native(*dialog.window)));
      break;
  }
  EXPECT_TRUE(answered(dialog, ending.answer));
  // Closing a dialog leaves the main window open.
  EXPECT_TRUE(framework::find_window(app(), "main"));
}

// Each instance is named after its Ending's name.
INSTANTIATE_TEST_SUITE_P(
    Ways, DialogEndings,
    ::testing::Values(Ending{"click_primary", true, Ending::ClickPrimary, true},
                      Ending{"click_secondary", true, Ending::ClickSecondary, false},
                      Ending{"return_key", true, Ending::Return, true},
                      Ending{"escape_with_one_button", false, Ending::Escape, true},
                      Ending{"escape_with_two_buttons", true, Ending::Escape, false},
                      Ending{"close_request", true, Ending::CloseRequest, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A dialog whose page's process ends shows its page again with the same message and buttons,
// which still answer; one that loses it again closes and answers false, rather than stay on the
// screen without a button.
TEST_F(Dialogs, ALostPageComesBackOnceAndASecondLossClosesTheDialog) {
  auto& dialog = show("Restart now?\n\nThe update is ready to install.", "Later");
  ASSERT_TRUE(ready(dialog));
  const std::string read_page = R"(
    return {headline: document.getElementById('headline').textContent,
            primary: document.getElementById('primary').textContent,
            secondary: document.getElementById('secondary').textContent,
            before: window.__before === true};)";
  const json shown = {{"headline", "Restart now?"},
                      {"primary", "Restart"},
                      {"secondary", "Later"},
                      {"before", false}};
  // A marker on the old document: after the page comes back, before must read false, proving a
  // fresh document shows the same content.
  ASSERT_TRUE(run_js(*dialog.window, "window.__before = true; return 0;"));

  webkit_web_view_terminate_web_process(view_of(*dialog.window));
  ASSERT_TRUE(wait_until([&] {
    auto page = run_js(*dialog.window, read_page);
    return page && *page == shown;
  })) << "the page did not come back";
  ASSERT_TRUE(ready(dialog));
  // The first loss must not answer; the reloaded page is still waiting for a click.
  EXPECT_TRUE(dialog.answers().empty());
  ASSERT_TRUE(run_js(*dialog.window, "window.__before = true; return 0;"));

  // The second loss ends the dialog with a false answer and closes its window, while the main
  // window stays.
  webkit_web_view_terminate_web_process(view_of(*dialog.window));
  EXPECT_TRUE(answered(dialog, false));
  EXPECT_TRUE(framework::find_window(app(), "main"));
}

TEST_F(Dialogs, ALostPageThatCameBackStillAnswers) {
  auto& dialog = show("Question", "Later");
  ASSERT_TRUE(ready(dialog));
  ASSERT_TRUE(run_js(*dialog.window, "window.__before = true; return 0;"));
  webkit_web_view_terminate_web_process(view_of(*dialog.window));
  // The marker being gone shows the reloaded document, not the old one, is answering.
  ASSERT_TRUE(wait_until([&] {
    auto page = run_js(*dialog.window, "return window.__before === undefined;");
    return page && *page == true;
  }));
  ASSERT_TRUE(ready(dialog));
  click(dialog, "primary");
  EXPECT_TRUE(answered(dialog, true));
}

TEST_F(Dialogs, MarkupInTheMessageIsShownAsText) {
  // The text before the blank line becomes the headline and the rest the detail; zero child
  // elements and no hit show neither became markup nor ran.
  auto& dialog = show("<b>x</b>\n\n<img src=x onerror=\"window.hit=1\">&amp;");
  ASSERT_TRUE(ready(dialog));
  const auto page = js(dialog, R"(
    return {headline: document.getElementById('headline').textContent,
            detail: document.getElementById('detail').textContent,
            elements: document.querySelectorAll('#headline *, #detail *').length,
            hit: window.hit === 1};)");
  EXPECT_EQ(page, (json{{"headline", "<b>x</b>"},
                        {"detail", "<img src=x onerror=\"window.hit=1\">&amp;"},
                        {"elements", 0},
                        {"hit", false}}));
}

// Sixty lines are far taller than 480, so the window stops there, the detail scrolls on its own,
// and the buttons stay visible.
TEST_F(Dialogs, ALongDetailStopsTheWindowAt480AndScrollsInside) {
  std::string detail;
  for (int i = 0; i < 60; ++i) detail += "Line " + std::to_string(i) + " of the release notes\n";
  auto& dialog = show("What is new\n\n" + detail, "Later");
  ASSERT_TRUE(ready(dialog));
  const auto page = js(dialog, R"(
    const detail = document.getElementById('detail');
    const page = document.scrollingElement;
    const buttons = document.querySelector('.buttons').getBoundingClientRect();
    return {height: innerHeight, scrolls: detail.scrollHeight > detail.clientHeight,
            pageScrolls: page.scrollHeight > page.clientHeight,
            buttonsInside: buttons.bottom <= innerHeight};)");
  EXPECT_EQ(
      page,
      (json{{"height", 480}, {"scrolls", true}, {"pageScrolls", false}, {"buttonsInside", true}}));
}

TEST_F(Dialogs, ASecondDialogDestroysTheFirstWhichAnswersFalse) {
  auto& first = show("First", "Later");
  ASSERT_TRUE(ready(first));
  const auto first_label = first.window->label();
  auto& second = show("Second", "Later");
  ASSERT_TRUE(second.window);
  EXPECT_EQ(second.window->label(),
            "dialog-" + std::to_string(std::stoul(first_label.substr(7)) + 1));
  EXPECT_TRUE(answered(first, false));
  ASSERT_TRUE(ready(second));
  click(second, "primary");
  EXPECT_TRUE(answered(second, true));
}

TEST_F(Dialogs, ShowsTheBackgroundOfTheLightAndDarkSchemeFromItsFirstFrame) {
  struct Scheme {
    bool dark;
    std::uint32_t background, foreground;
  };
  // Each scheme's page background and button fill, as 0xRRGGBB.
  for (const auto& scheme : {Scheme{false, 0xf2f0eb, 0x292827}, Scheme{true, 0x1c1918, 0xf2f0eb}}) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    prefer_dark(scheme.dark);
    auto& dialog = show("Colours");
    ASSERT_TRUE(ready(dialog));
    ASSERT_EQ(js(dialog, "return matchMedia('(prefers-color-scheme: dark)').matches;"),
              scheme.dark);
    // Before the page paints, the window shows the page's background too, never the toolkit's.
    ASSERT_TRUE(dialog.record->first_frame) << "no frame was drawn after mapping";
    const Pixels& first = *dialog.record->first_frame;
    // Points four pixels in from three corners, clear of the rounded or anti-aliased edge.
    for (auto [x, y] : {std::pair{4, 4}, std::pair{first.width - 5, 4},
                        std::pair{first.width - 5, first.height - 5}}) {
      EXPECT_TRUE(colour_near(first.at(x, y), scheme.background))
          << "first frame at " << x << "," << y;
    }

    const auto pixels =
        painted_pixels(*dialog.window, scheme.dark ? "dialog-dark" : "dialog-light");
    ASSERT_TRUE(pixels) << pixels.error().text;
    for (auto [x, y] :
         {std::pair{4, 4}, std::pair{pixels->width - 5, 4}, std::pair{pixels->width - 5, 100}}) {
      EXPECT_TRUE(colour_near(pixels->at(x, y), scheme.background)) << "at " << x << "," << y;
    }
    // The primary button is filled with the foreground colour.
    const auto button = js(dialog,
                           "const r = document.getElementById('primary').getBoundingClientRect();"
                           "return [Math.round(r.x + 6), Math.round(r.y + r.height / 2)];");
    EXPECT_TRUE(
        colour_near(pixels->at(button[0].get<int>(), button[1].get<int>()), scheme.foreground));
    (void)framework::destroy_window(*dialog.window);
    ASSERT_TRUE(answered(dialog, false));
  }
}

}  // namespace
}  // namespace e2e

// The dialogs need no setup beyond the shared harness; each fixture serves its own pages.
int main(int argc, char** argv) {
  return e2e::run_tests(argc, argv);
}
